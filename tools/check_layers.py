#!/usr/bin/env python3
"""Checks that includes between the layer folders point down the table in tools/layers.txt.

usage: check_layers.py [--root DIR] [--table FILE]
Prints one line per include that points up or sideways (the including file and the included file) and exits 1;
exits 0 when every include points down, 2 when the table is malformed.
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = ('.c', '.cc', '.cpp', '.h', '.hpp', '.ipp', '.inc')
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)


def read_table(path):
    """Returns {folder: [direct dependencies]} in file order."""
    table = {}
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            if ':' not in line:
                raise ValueError(f'{path}:{number}: expected "folder: dependencies"')
            folder, deps = line.split(':', 1)
            folder = folder.strip()
            deps = deps.split()
            for dep in deps:
                if dep not in table:
                    raise ValueError(f'{path}:{number}: {folder} names {dep}, which is not listed above it')
            table[folder] = deps
    return table


def allowed_closure(table):
    closure = {}
    for folder, deps in table.items():  # file order: every dependency is already closed
        reach = set()
        for dep in deps:
            reach.add(dep)
            reach |= closure[dep]
        closure[folder] = reach
    return closure


def owner(path, folders):
    """The listed folder that holds path (relative to the root), or None."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + '/'):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def check(root, table):
    closure = allowed_closure(table)
    folders = list(table)
    search = []  # directories a quoted or angled include may resolve in, with their folder
    for folder in folders:
        for sub in ('include', 'src'):
            d = os.path.join(root, folder, sub)
            if os.path.isdir(d):
                search.append(d)
    problems = []
    for folder in folders:
        base = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(n for n in dirnames if n not in ('node_modules', 'build'))
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                if owner(rel, folders) != folder:
                    continue  # a nested listed folder checks its own files
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                for target in INCLUDE.findall(text):
                    candidates = [os.path.join(dirpath, target)] + [os.path.join(d, target) for d in search]
                    for candidate in candidates:
                        if os.path.isfile(candidate):
                            hit = os.path.relpath(os.path.normpath(candidate), root)
                            to = owner(hit, folders)
                            if to is not None and to != folder and to not in closure[folder]:
                                problems.append(f'{rel} includes {hit}: {folder} may not use {to}')
                            break
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    parser.add_argument('--root', default=os.path.dirname(here))
    parser.add_argument('--table', default=os.path.join(here, 'layers.txt'))
    args = parser.parse_args()
    try:
        table = read_table(args.table)
    except (OSError, ValueError) as e:
        print(e, file=sys.stderr)
        return 2
    problems = check(args.root, table)
    for line in problems:
        print(line)
    if problems:
        print(f'{len(problems)} include(s) point up the layers in {os.path.relpath(args.table, args.root)}')
        return 1
    print(f'includes point down the layers of {len(table)} folders')
    return 0


if __name__ == '__main__':
    sys.exit(main())
