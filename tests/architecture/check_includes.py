#!/usr/bin/env python3
"""Checks that every #include between the program's modules follows the
module graph of CMakeLists.txt.

Each `mvl_module(<target> <folder> ... DEPENDS <targets...> ...)` line names
a module, the folder that holds it and the modules it may use. A source file
belongs to the module with the longest folder that contains it; it may
include headers of its own module and of every module its module depends on,
directly or through others. Files under src/ that belong to no module (the
programs' mains) may include anything. Only the GTK module may include GTK,
GDK, GLib or WebKit headers. No file rewraps an error as `Error{x.error()}`,
which would drop its kind.

--self-test runs the check on a fixture tree with planted violations and
succeeds only when exactly those are reported.
"""

import argparse
import os
import re
import sys

DISPLAY_HEADERS = re.compile(r'#\s*include\s*<(gtk|gdk|glib|gio|webkit2|jsc|libayatana-appindicator)[^>]*>')
LOCAL_INCLUDE = re.compile(r'#\s*include\s*"([^"]+)"')
GTK_MODULE = 'mvl_gtk'

# An error handed on as `Error{x.error()}` keeps the text and loses the kind
# (core/result.h): pass the record on (`x.error_record()`,
# `std::move(x).take_error()`, MVL_TRY), or reword it with `reworded` or
# `prefixed`, which keep the kind.
CODE_DROPPING_REWRAP = re.compile(
    r'\bError\s*[{(]\s*(?:std::move\s*\(\s*)?[A-Za-z_][\w.]*(?:->[\w.]+)*\s*\)?\s*(?:\.|->)error\s*\(\s*\)\s*[})]')

# (module, module it may never use): subsystems that stand side by side.
FORBIDDEN_EDGES = [
    ('mvl_portal', 'mvl_agent'),
    ('mvl_portal', 'mvl_documents'),
    ('mvl_project_sync', 'mvl_curation'),
    # what both need of a workspace document sits in workspace/, below them
    ('mvl_agent', 'mvl_documents'),
    # the index location and the file counts are workspace conventions
    ('mvl_documents', 'mvl_indexing'),
]

# A call that opens a file by itself: a global ::open and its kin, a C
# stream, a C++ file stream. A bare name counts where a call can stand
# (after "=", "(", ",", "!", ";", "{", "return" or at the start of a line),
# so a method declared `open(` or called `.open(` is not taken for one.
FILE_OPEN = re.compile(
    r'(?:(?<![\w:])::\s*|(?:^|[=(,!;{&|?]|\breturn)\s*)(open|openat|openat2|creat|opendir|fopen|fdopen|freopen)\s*\('
    r'|\bstd::\s*(fopen|freopen)\s*\('
    r'|\bstd::(ifstream|ofstream|fstream|basic_ifstream|basic_ofstream|basic_fstream|filebuf)\b'
    r'|\bSYS_openat2?\b')

# Folders (a trailing "/") and files, relative to src/, that open files
# themselves.
FILE_OPENERS = ('files/', 'core/')
DIRECT_OPEN_EXCEPTIONS = {
    'os/': 'pipes, pseudo terminals, /dev/null and the descriptors of child processes',
    'embed/': "the embedding model's files in the resources folder, not workspace paths",
    'sqlite/sqlite.': 'SQLite opens its own database files',
    'index/project_walk.cpp': 'lists folder names by descriptor; every file is read beneath the project '
                              'by index/ingest through the file module',
    'shell/watcher.cpp': "the watcher's snapshot opens folders by descriptor with O_NOFOLLOW and reads no file",
    'agent/claude_runtime.cpp': "the agent runtime, installed into the program's data folder",
    'agent/transcript_tail.cpp': "its capped debug log in the program's data folder",
}


# A whole-file read or write by path (core/file_read.h, core/atomic_write.h,
# core/exclusive_write.h), called bare or as mvl::name, never the file
# module's own files::name or a method.
PATH_CALL = re.compile(
    r'(?<![\w.>:])(?:mvl::)?(read_file_text|read_file_text_within|read_file_bytes|read_file_chunks'
    r'|write_atomic|write_string_atomic|write_atomic_private|write_atomic_via|create_new_file'
    r'|rename_no_replace)\s*\(')
# A folder listing or walk by path.
FOLDER_LISTING = re.compile(r'\b(recursive_)?directory_iterator\b')
# A rename or removal by path.
PATH_MUTATION = re.compile(r'\b(?:fs|std::filesystem|filesystem)::(rename|remove|remove_all)\s*\(')

# Files, relative to src/, whose path reads and writes, listings, renames and
# removals concern no workspace, sync or collection path.
PATH_EXCEPTIONS = {
    'os/': 'below the file module: the autostart entry and the folder names of the user\'s config '
           'folder, and the temporary folders it makes and removes',
    'embed/': "below the file module: the embedding model's files and the tokenizer cache in the "
              "program's data folder",
    'agent/claude_runtime.cpp': "the agent runtime, installed into the program's data folder",
    'agent/transcript_tail.cpp': "its capped debug log in the program's data folder, rotated by rename",
    'agent/transcripts.cpp': "the agents' own transcript stores under the user's home folder",
    'agent/codex.cpp': "the Codex session store under the user's home folder",
    'index/index_db.cpp': 'the index database folder, whose files SQLite owns',
    'index/side_full_text.cpp': 'the index database folder, whose files SQLite owns',
}


def rule_exception(rel):
    return any(rel.startswith(prefix) for prefix in PATH_EXCEPTIONS)


def strip_code(line):
    """The line without its // comment and with string and character
    literals emptied (a block comment's lines starting with * are dropped)."""
    stripped = line.strip()
    if stripped.startswith('*') or stripped.startswith('/*'):
        return ''
    out, i, quote = [], 0, None
    while i < len(line):
        c = line[i]
        if quote:
            if c == '\\':
                i += 2
                continue
            if c == quote:
                quote = None
                out.append(c)
        elif c in '"\'':
            quote = c
            out.append(c)
        elif line.startswith('//', i):
            break
        else:
            out.append(c)
        i += 1
    return ''.join(out)


def may_open_files(rel):
    if rel.startswith(FILE_OPENERS):
        return True
    return any(rel.startswith(prefix) for prefix in DIRECT_OPEN_EXCEPTIONS)


def read_modules(cmake_path):
    text = open(cmake_path, encoding='utf-8').read()
    modules = {}
    for match in re.finditer(r'mvl_module\(([^)]*)\)', text):
        words = match.group(1).split()
        if len(words) < 2 or not words[1].startswith('src'):
            continue
        name, folder = words[0], words[1]
        deps, mode = [], None
        for word in words[2:]:
            if word in ('DEPENDS', 'EXTERNAL', 'SUBDIRS', 'RECURSE'):
                mode = word
            elif mode == 'DEPENDS':
                deps.append(word)
        modules[name] = (folder[len('src'):].strip('/'), deps)
    return modules


def closure(modules):
    allowed = {}
    def visit(name, seen):
        for dep in modules.get(name, ('', []))[1]:
            if dep not in seen:
                seen.add(dep)
                visit(dep, seen)
        return seen
    for name in modules:
        allowed[name] = visit(name, set())
    return allowed


def module_of(rel_path, modules):
    best, best_len = None, -1
    for name, (folder, _) in modules.items():
        prefix = folder + '/'
        if rel_path.startswith(prefix) and len(folder) > best_len:
            best, best_len = name, len(folder)
    return best


def forbidden_edges(modules):
    allowed = closure(modules)
    return [f'CMakeLists.txt: {name} may never depend on {dep}'
            for name, dep in FORBIDDEN_EDGES if dep in allowed.get(name, set())]


def check(src_root, modules):
    allowed = closure(modules)
    for name, dep in FORBIDDEN_EDGES:
        allowed.get(name, set()).discard(dep)
    violations = []
    for folder, _, files in os.walk(src_root):
        for file in sorted(files):
            if not file.endswith(('.h', '.cpp', '.c')):
                continue
            path = os.path.join(folder, file)
            rel = os.path.relpath(path, src_root).replace(os.sep, '/')
            owner = module_of(rel, modules)
            if owner is None:
                continue
            opener = may_open_files(rel)
            door = rel.startswith(FILE_OPENERS) or rule_exception(rel)
            with open(path, encoding='utf-8', errors='replace') as source:
                for number, line in enumerate(source, 1):
                    if not opener and FILE_OPEN.search(strip_code(line)):
                        violations.append(f'{rel}:{number}: {owner} opens a file directly (use files/root.h): '
                                          f'{line.strip()}')
                        continue
                    code = strip_code(line)
                    if not door:
                        found = [what for pattern, what in ((PATH_CALL, 'reads or writes a file by path'),
                                                            (FOLDER_LISTING, 'lists a folder by path'),
                                                            (PATH_MUTATION, 'renames or removes by path'))
                                 if pattern.search(code)]
                        if found:
                            violations.append(f'{rel}:{number}: {owner} {found[0]} (use files/root.h): '
                                              f'{line.strip()}')
                            continue
                    if CODE_DROPPING_REWRAP.search(code):
                        violations.append(f'{rel}:{number}: {owner} hands an error on without its kind '
                                          f'(pass error_record() or take_error()): {line.strip()}')
                        continue
                    if owner != GTK_MODULE and DISPLAY_HEADERS.search(line):
                        violations.append(f'{rel}:{number}: {owner} includes a display header: {line.strip()}')
                        continue
                    match = LOCAL_INCLUDE.search(line)
                    if not match:
                        continue
                    target = module_of(match.group(1), modules)
                    if target is None or target == owner or target in allowed[owner]:
                        continue
                    violations.append(f'{rel}:{number}: {owner} may not include {match.group(1)} ({target})')
    return violations


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--cmake', required=True)
    parser.add_argument('--src', required=True)
    parser.add_argument('--self-test', action='store_true')
    args = parser.parse_args()
    modules = read_modules(args.cmake)
    if not modules:
        print('no modules found in', args.cmake)
        return 1
    if args.self_test:
        # The tree's planted includes, checked against a graph in which the
        # forbidden edges are planted as DEPENDS lines: both must be reported.
        planted = {name: (folder, list(deps)) for name, (folder, deps) in modules.items()}
        for name, dep in FORBIDDEN_EDGES:
            if name in planted:
                planted[name][1].append(dep)
        violations = forbidden_edges(planted) + check(args.src, planted)
        expected = {'core/bad_include.h', 'workspace/display.cpp', 'portal/uses_agent.cpp',
                    'project_sync/uses_curation.cpp', 'documents/direct_write.cpp', 'knowledge/direct_open.cpp',
                    'agent/uses_documents.cpp', 'documents/uses_index.cpp',
                    'curation/path_read.cpp', 'shell/lists_folder.cpp', 'workspace/removes_by_path.cpp',
                    'index/drops_error_code.cpp'}
        expected |= {f'CMakeLists.txt: {name} may never depend on {dep}' for name, dep in FORBIDDEN_EDGES}
        found = set()
        for v in violations:
            print('found (expected):', v)
            found.add(v if v.startswith('CMakeLists.txt:') else v.split(':', 1)[0])
        if found != expected:
            print('self-test failed: expected violations in', sorted(expected), 'got', sorted(found))
            return 1
        print('self-test passed: the planted violations were reported')
        return 0
    violations = forbidden_edges(modules) + check(args.src, modules)
    for v in violations:
        print(v)
    print(f'{len(violations)} layering violations' if violations
          else 'includes follow the module graph; files are opened only through the file module; '
               'errors are handed on with their kind')
    return 1 if violations else 0


if __name__ == '__main__':
    sys.exit(main())
