#!/usr/bin/env python3
"""Include graph of the project's own sources.

Reads every `#include "..."` line of the module folders and prints which folders each folder
includes from, one line per folder. Each folder under server/ counts on its own (server/core,
server/session, ...). tests/ and bench/ are left out unless --with-tests is given; then each
folder under tests/ counts on its own and bench/ as one.

  include_graph.py            prints the folder graph
  include_graph.py --check    exits 1 naming a cycle between folders, 0 when there is none
  include_graph.py --files    prints the cycles between files, for review: groups of units
                              that reach one another through their includes, where a
                              header and the source of the same name are one unit

An include is resolved beside the including file first, then from the repository root;
includes that resolve to no file of the tree (system and installed headers) are ignored.
"""

import argparse
import os
import re
import sys

MODULES = ["platform", "net", "protocol", "server", "client", "tools", "gamedef"]
TEST_MODULES = ["tests", "bench"]
SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".inl", ".ipp", ".c", ".cc", ".cpp", ".cxx")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SPLIT_FOLDERS = ("server", "tests")  # their subfolders count as folders of their own


def source_files(root, modules):
    """Paths relative to root, with forward slashes, sorted."""
    found = []
    for module in modules:
        top = os.path.join(root, module)
        for folder, dirs, files in os.walk(top):
            dirs.sort()
            for name in files:
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.relpath(os.path.join(folder, name), root)
                    found.append(path.replace(os.sep, "/"))
    return sorted(found)


def folder_of(path):
    parts = path.split("/")
    if parts[0] in SPLIT_FOLDERS and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return parts[0]


def read_includes(root, path, known):
    """(line number, included file) for each include of `path` that names a file in `known`."""
    result = []
    here = os.path.dirname(path)
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            for candidate in (os.path.join(here, name), name):
                candidate = os.path.normpath(candidate).replace(os.sep, "/")
                if candidate in known:
                    result.append((number, candidate))
                    break
    return result


def file_graph(root, modules):
    """file -> list of (line, included file)."""
    files = source_files(root, modules)
    known = set(files)
    return {path: read_includes(root, path, known) for path in files}


def unit_of(path):
    """A header and the source of the same name in the same folder are one unit."""
    return os.path.splitext(path)[0]


def unit_graph(files):
    graph = {}
    for path, includes in files.items():
        unit = unit_of(path)
        targets = graph.setdefault(unit, [])
        for _, target in includes:
            if unit_of(target) != unit and unit_of(target) not in targets:
                targets.append(unit_of(target))
    return graph


def folder_graph(files):
    """folder -> {included folder: first (file, line) that includes from it}."""
    graph = {}
    for path, includes in files.items():
        edges = graph.setdefault(folder_of(path), {})
        for line, target in includes:
            to = folder_of(target)
            if to != folder_of(path):
                edges.setdefault(to, (path, line))
    return graph


def components(graph):
    """Strongly connected components of more than one node, each sorted, in sorted order."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]

    def visit(start):
        # Iterative Tarjan: each frame is a node and the iterator over its successors.
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for nxt in successors:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph.get(nxt, ())))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    found.append(sorted(group))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(found)


def cycle_in(graph, group):
    """A shortest cycle through the first node of `group`, staying inside the group."""
    start, members = group[0], set(group)
    previous = {start: None}
    queue = [start]
    for node in queue:
        for nxt in sorted(graph.get(node, ())):
            if nxt == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if nxt in members and nxt not in previous:
                previous[nxt] = node
                queue.append(nxt)
    return group + [start]  # not reached for a strongly connected group


def main():
    parser = argparse.ArgumentParser(description="Include graph of the project's own sources.")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="repository root (default: the one holding this script)")
    parser.add_argument("--with-tests", action="store_true", help="add the folders of tests/ and bench/")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--check", action="store_true", help="exit 1 when folders include one another in a cycle")
    mode.add_argument("--files", action="store_true", help="print the cycles between files")
    args = parser.parse_args()

    modules = MODULES + (TEST_MODULES if args.with_tests else [])
    files = file_graph(args.root, modules)
    folders = folder_graph(files)

    if args.files:
        graph = unit_graph(files)
        for group in components(graph):
            print("cycle of %d units:" % len(group))
            members = set(group)
            for unit in group:
                print("  %s -> %s" % (unit, ", ".join(sorted(set(graph[unit]) & members))))
        return 0

    if args.check:
        groups = components(folders)
        for group in groups:
            cycle = cycle_in(folders, group)
            print("include cycle between folders: " + " -> ".join(cycle), file=sys.stderr)
            for a, b in zip(cycle, cycle[1:]):
                path, line = folders[a][b]
                print("  %s -> %s: %s:%d" % (a, b, path, line), file=sys.stderr)
            if len(group) > len(cycle) - 1:
                print("  all folders of this cycle group: " + " ".join(group), file=sys.stderr)
        if groups:
            return 1
        print("include graph: no cycles between %d folders" % len(folders))
        return 0

    for folder in sorted(folders):
        print("%s -> %s" % (folder, " ".join(sorted(folders[folder]))) if folders[folder] else folder + " ->")
    return 0


if __name__ == "__main__":
    sys.exit(main())
