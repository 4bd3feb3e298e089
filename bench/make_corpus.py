#!/usr/bin/env python3
"""Writes a benchmark project of real Polish and English prose.

    make_corpus.py --out <folder> [--files N] [--seed S]

The text comes from manual pages installed by Debian packages: Polish from
manpages-pl and manpages-pl-dev, English from manpages and manpages-dev
(scripts/install-deps installs all four). Each page's roff source is turned
into plain paragraphs (macros, font changes and escapes removed, example
blocks left out), with its section titles as headings and its one-line
description as a title. Polish paragraphs are those of the Polish pages that
contain a Polish letter (the translations leave some paragraphs English).

The project gets N Markdown files (default 10,000) of 1 to 8 KiB in the
layout of a project: most in notes/, the rest in sources/, deliverables/,
inbox/, the project folder and 37 topic folders. Every other file is Polish,
the others English; two thirds start with front matter (type, state,
belongs_to and related_to wiki links); each file has a title, the headings
of its pages and their paragraphs in order, and about a third of the
paragraphs end with a wiki link to another note (a tenth of them to a note
that does not exist). The pages are taken in a seeded shuffle and used in
turn, so the same packages and seed give the same files, byte for byte.

The vocabulary grows with the corpus as that of real writing does: the
first round over a language's pages gives them as they are, and in round L
(from the second) each of their rare words (found at most five times in
those pages) is replaced, with the chance 0.6 / sqrt(L - 1), by a word of
the language's Debian word list (wpolish, wamerican), the same word for the
whole round. The new words of the first rounds so grow with the square root
of the text's length (Heaps' law), and they enter where real new words do,
among the rare ones.

Prints one line: files, bytes, paragraphs and pages per language, and the
package versions the text came from.
"""

import argparse
import gzip
import math
import os
import random
import re
import subprocess
import sys
import zlib

POLISH_PACKAGES = ["manpages-pl", "manpages-pl-dev"]
ENGLISH_PACKAGES = ["manpages", "manpages-dev"]
POLISH_LETTERS = set("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ")
# The word lists of wpolish and wamerican: new words of later rounds.
POLISH_WORDS = "/usr/share/dict/polish"
ENGLISH_WORDS = "/usr/share/dict/american-english"
WORD_PACKAGES = ["wpolish", "wamerican"]

SPECIAL = {
    "em": "—", "en": "–", "aq": "'", "dq": '"', "bu": "•", "lq": "“", "rq": "”",
    "oq": "‘", "cq": "’", "hy": "-", "mi": "-", "pl": "+", "mu": "×", "co": "©",
    "rg": "®", "tm": "™", "de": "°", "ga": "`", "ti": "~", "ha": "^", "rs": "\\",
    "sl": "/", "Fo": "«", "Fc": "»", "fo": "‹", "fc": "›", ">=": "≥", "<=": "≤",
    "!=": "≠", "->": "→", "<-": "←", "ua": "↑", "da": "↓", "ss": "ß",
}

ESCAPE = re.compile(
    r"\\(?:"
    r"f(?:\[[^\]]*\]|\(..|.)"      # font changes
    r"|s[+-]?(?:\(\d\d|\[\d+\]|\d)"  # size changes
    r"|\*(?:\[[^\]]*\]|\(..|.)"     # strings
    r"|n[+-]?(?:\[[^\]]*\]|\(..|.)"  # registers
    r"|\((..)"                        # special characters \(xx
    r"|\[([^\]]*)\]"                  # special characters \[xx]
    r"|[kmgwhvxlLbDoNSYZVXR]'[^']*'"  # escapes with a quoted argument
    r"|(.)"                           # any other escape
    r")"
)


def unescape(text):
    def replace(match):
        name = match.group(1) or match.group(2)
        if name is not None:
            return SPECIAL.get(name, "")
        other = match.group(3)
        if other is None:
            return ""
        if other in "-":
            return "-"
        if other == "e":
            return "\\"
        if other in " ~0":
            return " "
        if other in "&|^)/,:%cdutpz{}!":
            return ""
        if other == "'":
            return "'"
        if other == "`":
            return "`"
        if other == ".":
            return "."
        return ""

    text = text.split('\\"', 1)[0]  # a comment runs to the end of the line
    return ESCAPE.sub(replace, text)


def macro_arguments(rest):
    """The arguments of a macro line, quotes removed."""
    args = []
    for match in re.finditer(r'"((?:[^"]|"")*)"|(\S+)', rest):
        args.append(match.group(1).replace('""', '"') if match.group(1) is not None else match.group(2))
    return args


FONT_MACROS = {"B", "I", "SM", "SB"}
ALTERNATING_MACROS = {"BR", "RB", "IR", "RI", "BI", "IB"}
HEADING_MACROS = {"SH", "SS"}
BREAK_MACROS = {"PP", "P", "LP", "TP", "IP", "HP", "sp", "br", "RS", "RE", "TQ", "in", "ti",
                "UR", "UE", "MT", "ME", "SY", "YS", "OP", "PD", "ne", "ce", "bp"}
NAME_HEADINGS = {"NAME", "NAZWA"}


def page_paragraphs(source):
    """(title, [(heading, [paragraphs])]) of one page's roff source."""
    title = ""
    sections = []
    heading = None
    paragraph = []
    skipping = None  # the macro that ends the block being skipped

    def close_paragraph():
        if paragraph:
            text = re.sub(r"\s+", " ", " ".join(paragraph)).strip()
            paragraph.clear()
            if heading is not None:
                sections[-1][1].append(text)

    for raw in source.splitlines():
        line = raw.rstrip()
        if skipping is not None:
            if re.match(r"^[.']\s*" + re.escape(skipping) + r"\b", line) or (skipping == ".." and line == ".."):
                skipping = None
            continue
        if line.startswith(('.\\"', "'\\\"", '\\"')):
            continue
        if line.startswith((".", "'")):
            match = re.match(r"^[.']\s*(\S*)\s*(.*)$", line)
            name, rest = (match.group(1), match.group(2)) if match else ("", "")
            if name in ("nf", "EX"):
                close_paragraph()
                skipping = "fi" if name == "nf" else "EE"
            elif name in ("de", "ig"):
                skipping = ".."
            elif name in ("TS", "EQ"):
                close_paragraph()
                skipping = "TE" if name == "TS" else "EN"
            elif name in HEADING_MACROS:
                close_paragraph()
                text = unescape(" ".join(macro_arguments(rest))).strip()
                heading = text
                sections.append((text, []))
            elif name in FONT_MACROS:
                paragraph.append(unescape(" ".join(macro_arguments(rest))))
            elif name in ALTERNATING_MACROS:
                paragraph.append(unescape("".join(macro_arguments(rest))))
            elif name in BREAK_MACROS:
                close_paragraph()
            continue
        if not line.strip():
            close_paragraph()
            continue
        paragraph.append(unescape(line))
    close_paragraph()

    kept = []
    for head, paragraphs in sections:
        if head.upper() in NAME_HEADINGS:
            if paragraphs:
                title = paragraphs[0]
            continue
        kept.append((head, paragraphs))
    return title, kept


def is_prose(text):
    if len(text) < 80:
        return False
    letters = sum(1 for c in text if c.isalpha())
    spaces = text.count(" ")
    return letters >= 0.6 * len(text) and spaces >= 8


def heading_case(text):
    if text.isupper():
        return text[:1] + text[1:].lower()
    return text


def package_files(packages):
    listing = subprocess.run(["dpkg-query", "-L", *packages], check=True, capture_output=True, text=True).stdout
    return sorted({p for p in listing.splitlines() if p.startswith("/usr/share/man/") and p.endswith(".gz")
                   and os.path.isfile(p) and not os.path.islink(p)})


def package_versions(packages):
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version}\\n", *packages], check=True,
                         capture_output=True, text=True).stdout
    return ", ".join(out.split("\n")[:-1])


def load_pages(packages, polish):
    """Pages as (title, [(heading, [paragraph])]) with only prose kept."""
    pages = []
    for path in package_files(packages):
        with gzip.open(path, "rb") as f:
            source = f.read().decode("utf-8", errors="replace")
        if source.lstrip().startswith(".so "):
            continue
        title, sections = page_paragraphs(source)
        kept = []
        for head, paragraphs in sections:
            prose = [p for p in paragraphs if is_prose(p) and (not polish or POLISH_LETTERS & set(p))]
            if prose:
                kept.append((heading_case(head), prose))
        if kept:
            name = os.path.basename(path)[:-3]
            pages.append((title or name, kept))
    return pages


def rel_path(i):
    name = f"note-{i:05}.md"
    r = i % 20
    if r == 0:
        return name
    if r in (1, 2, 3):
        return "sources/" + name
    if r == 4:
        return "deliverables/" + name
    if r == 5:
        return "inbox/" + name
    if r in (6, 7, 8, 9):
        return f"topics/t{i % 37:02}/{name}"
    return "notes/" + name


WORD = re.compile(r"[^\W\d_]+")

# Words found at most this many times in a language's pages are the rare
# ones that later rounds over the pages may replace.
RARE_COUNT = 5
# The share of rare words replaced in round L (from 1) is this over sqrt(L),
# so that the new words of the first L rounds grow with sqrt(L), as the
# vocabulary of real writing grows with the square root of its length
# (Heaps' law).
REPLACED_SHARE = 0.6


def dictionary_words(path):
    """The lower-case words of a Debian word list, in file order."""
    with open(path, encoding="utf-8", errors="replace") as f:
        return [w for w in f.read().split("\n") if w.isalpha() and w.islower()]


class Vocabulary:
    """The rare words of one language's pages and the word list that new
    words of later rounds come from."""

    def __init__(self, pages, dictionary_path, tag):
        counts = {}
        for _, sections in pages:
            for _, paragraphs in sections:
                for text in paragraphs:
                    for word in WORD.findall(text):
                        key = word.lower()
                        counts[key] = counts.get(key, 0) + 1
        self.rare = {w for w, n in counts.items() if n <= RARE_COUNT}
        self.dictionary_path = dictionary_path
        self.words = None  # read when first needed
        self.tag = tag
        self.round = 0
        self.mapping = {}

    def replacement(self, word, round_):
        """The word of `round_` that stands for a rare `word` (lower case),
        or None when it stays; the same for the same round and word."""
        if round_ != self.round:
            self.round = round_
            self.mapping = {}
        if word in self.mapping:
            return self.mapping[word]
        chosen = None
        key = f"{self.tag}{round_}:{word}".encode("utf-8")
        if zlib.crc32(key) / 2**32 < REPLACED_SHARE / math.sqrt(round_):
            if self.words is None:
                self.words = dictionary_words(self.dictionary_path)
            chosen = self.words[zlib.crc32(b"w" + key) % len(self.words)]
        self.mapping[word] = chosen
        return chosen

    def rewrite(self, text, round_):
        """The paragraph with its replaced rare words, letter case kept."""

        def replace(match):
            word = match.group(0)
            lower = word.lower()
            if lower not in self.rare:
                return word
            new = self.replacement(lower, round_)
            if new is None:
                return word
            if word.isupper() and len(word) > 1:
                return new.upper()
            if word[0].isupper():
                return new[:1].upper() + new[1:]
            return new

        return WORD.sub(replace, text)


class Stream:
    """The pages of one language in a seeded order, used in turn. The first
    round over the pages gives their text as it is; each later round
    replaces some of their rare words by words of the language's word list,
    so that the corpus's vocabulary keeps growing with its size."""

    def __init__(self, pages, rng, vocabulary):
        self.pages = pages[:]
        rng.shuffle(self.pages)
        self.page = 0
        self.section = 0
        self.paragraph = 0
        self.round = 0
        self.vocabulary = vocabulary

    def title(self):
        return self.pages[self.page][0]

    def next_item(self):
        """("heading", text) at the start of a section, then ("paragraph", text)."""
        title, sections = self.pages[self.page]
        head, paragraphs = sections[self.section]
        if self.paragraph == 0:
            self.paragraph = 1
            return "heading", head
        text = paragraphs[self.paragraph - 1]
        if self.round > 0:
            text = self.vocabulary.rewrite(text, self.round)
        self.paragraph += 1
        if self.paragraph > len(paragraphs):
            self.paragraph = 0
            self.section += 1
            if self.section == len(sections):
                self.section = 0
                self.page = (self.page + 1) % len(self.pages)
                if self.page == 0:
                    self.round += 1
        return "paragraph", text


def main():
    parser = argparse.ArgumentParser(description="Writes a benchmark project of real prose.")
    parser.add_argument("--out", required=True)
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--seed", type=int, default=20240611)
    args = parser.parse_args()
    files = max(1, args.files)
    rng = random.Random(args.seed)

    polish_pages = load_pages(POLISH_PACKAGES, True)
    english_pages = load_pages(ENGLISH_PACKAGES, False)
    if not polish_pages or not english_pages:
        sys.exit("make_corpus.py: no manual pages found; run scripts/install-deps")
    for path in (POLISH_WORDS, ENGLISH_WORDS):
        if not os.path.isfile(path):
            sys.exit(f"make_corpus.py: {path} missing; run scripts/install-deps")
    streams = {True: Stream(polish_pages, rng, Vocabulary(polish_pages, POLISH_WORDS, "pl")),
               False: Stream(english_pages, rng, Vocabulary(english_pages, ENGLISH_WORDS, "en"))}

    def link_target():
        r = rng.randrange(10)
        if r < 6:
            return f"note-{rng.randrange(files):05}"
        if r < 9:
            return rel_path(rng.randrange(files))[:-3]
        return f"missing {rng.randrange(1000)}"

    total = 0
    for i in range(files):
        polish = i % 2 == 0
        stream = streams[polish]
        target = rng.randint(1024, 8192)
        out = []
        size = 0

        def add(text):
            nonlocal size
            out.append(text)
            size += len(text.encode("utf-8"))

        if i % 3 != 0:
            add(f'---\ntype: note\nstate: active\nbelongs_to: "[[note-{rng.randrange(files):05}]]"\n'
                f'related_to:\n  - "[[{link_target()}]]"\n---\n')
        add(f"# {stream.title()}\n\n")
        while size < target:
            kind, text = stream.next_item()
            if kind == "heading":
                add(f"\n## {text}\n\n")
                continue
            if rng.randrange(3) == 0:
                text += (" Zobacz [[{}]]." if polish else " See [[{}]].").format(link_target())
            piece = text + "\n\n"
            room = 8192 - size
            if len(piece.encode("utf-8")) > room:
                if size >= 1024:
                    break
                piece = piece.encode("utf-8")[:room].decode("utf-8", errors="ignore").rstrip() + "\n"
            add(piece)
        path = os.path.join(args.out, rel_path(i))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = "".join(out).encode("utf-8")
        with open(path, "wb") as f:
            f.write(data)
        total += len(data)

    def count(pages):
        return sum(len(p) for _, sections in pages for _, p in sections)

    print(f"files {files} bytes {total} polish_paragraphs {count(polish_pages)} polish_pages {len(polish_pages)} "
          f"english_paragraphs {count(english_pages)} english_pages {len(english_pages)} "
          f"rounds polish {streams[True].round + 1} english {streams[False].round + 1} "
          f"packages {package_versions(POLISH_PACKAGES + ENGLISH_PACKAGES + WORD_PACKAGES)}")


if __name__ == "__main__":
    main()
