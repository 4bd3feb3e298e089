#!/usr/bin/env python3
"""Checks that every command the front end's typed wrappers call is one the
program registers.

    check_wrapper_commands.py MVL_INVOKE API_FOLDER [SOURCE_FOLDER]

Runs `MVL_INVOKE --list` (with HOME and the XDG folders in a scratch folder,
so the user's profile is never read) and reads every `.ts` module of
API_FOLDER but the tests. A wrapper calls `invokeCommand` with the command's
name as a string literal; a call that names its command any other way, and
any use of the raw bridge calls, is refused, since its name could not be
checked. With SOURCE_FOLDER (the front end's sources), every other module
(`.ts`, `.tsx`) that calls `invokeCommand` with a literal name is refused
too: such a call belongs in a wrapper of API_FOLDER, and its name is
reported when no command has it. Calls with a computed name there (an
activity's recorded undo) are left alone. Exits 1 and names file, line and
command for each problem.
"""

import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

LITERAL = re.compile(r"""\s*(['"])([^'"\n]*)\1""")
RAW_CALLS = re.compile(r"\b(invokeRaw|invokeShell)\b")


def strip_comments(text: str) -> str:
    """The text with comments blanked out (line breaks kept), strings intact."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in "'\"`":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def skip_type_arguments(text: str, i: int) -> int:
    """The index after `<...>` at i (nested brackets, `=>` inside), else i."""
    j = i
    while j < len(text) and text[j].isspace():
        j += 1
    if j >= len(text) or text[j] != "<":
        return i
    depth = 0
    while j < len(text):
        if text[j] == "<":
            depth += 1
        elif text[j] == ">" and text[j - 1] != "=":
            depth -= 1
            if depth == 0:
                return j + 1
        j += 1
    return i


def wrapper_commands(path: Path):
    """(line, command or None) for every invokeCommand call of a module, and
    the lines that use a raw bridge call."""
    text = strip_comments(path.read_text(encoding="utf-8"))
    calls = []
    for match in re.finditer(r"\binvokeCommand\b", text):
        line = text.count("\n", 0, match.start()) + 1
        at = skip_type_arguments(text, match.end())
        rest = text[at:]
        if not rest.lstrip().startswith("("):
            if text[match.end():].lstrip().startswith(("}", ",")):
                continue  # the name in an import list
            calls.append((line, None))
            continue
        literal = LITERAL.match(rest.lstrip()[1:])
        calls.append((line, literal.group(2) if literal else None))
    raw = [text.count("\n", 0, m.start()) + 1 for m in RAW_CALLS.finditer(text)]
    return calls, raw


def registered_commands(mvl_invoke: str) -> set:
    with tempfile.TemporaryDirectory(prefix="mvl-wrappers-") as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
                   XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache",
                   XDG_STATE_HOME=f"{home}/.local/state")
        done = subprocess.run([mvl_invoke, "--list"], env=env, capture_output=True, text=True,
                              timeout=60)
    if done.returncode != 0:
        sys.exit(f"{mvl_invoke} --list failed ({done.returncode}): {done.stderr.strip()}")
    names = [line for line in done.stdout.splitlines() if line]
    if not names:
        sys.exit(f"{mvl_invoke} --list printed no command")
    return set(names)


def outside_calls(source: Path, api: Path, table: set):
    """Problems of the literal `invokeCommand` calls outside the wrappers."""
    problems = []
    api = api.resolve()
    for path in sorted([*source.rglob("*.ts"), *source.rglob("*.tsx")]):
        resolved = path.resolve()
        if api in resolved.parents or ".test." in path.name or "node_modules" in path.parts:
            continue
        calls, _ = wrapper_commands(path)
        for line, command in calls:
            if command is None:
                continue
            where = f"{path}:{line}: `{command}` is called outside {api.parent.name}/{api.name}/"
            if command not in table:
                where += " and is not a registered command"
            problems.append(where)
    return problems


def main() -> int:
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    table = registered_commands(sys.argv[1])
    folder = Path(sys.argv[2])
    problems = []
    named = 0
    for path in sorted(folder.rglob("*.ts")):
        if path.name.endswith(".test.ts"):
            continue
        calls, raw = wrapper_commands(path)
        for line in raw:
            problems.append(f"{path}:{line}: wrappers call invokeCommand, not the raw bridge")
        for line, command in calls:
            if command is None:
                problems.append(f"{path}:{line}: the command is not named by a string literal")
            elif command not in table:
                problems.append(f"{path}:{line}: `{command}` is not a registered command")
            else:
                named += 1
    if len(sys.argv) == 4:
        problems.extend(outside_calls(Path(sys.argv[3]), folder, table))
    if named == 0 and not problems:
        problems.append(f"{folder}: no wrapper found")
    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print(f"{named} wrappers, every command registered ({len(table)} in the table)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
