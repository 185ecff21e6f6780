#!/usr/bin/env python3
"""Holds every quoted include of src/ and tests/ against the targets CMake declares.

The table (written at configure time by cmake/LumovaLayers.cmake) names each target, its sources
and the targets it links. A source or header of src/ may include a header of its own target or of
a target its target links directly: a layer names every layer it uses, so a header cannot reach a
higher one through a lower one unseen. A test may include what its program links, directly or
through the libraries it links (a test and its helpers are no layer). Among the files of src/, a
header, its source and its `_impl.hpp` count as one unit, and no units include each other,
directly or round a longer loop (but the few of KNOWN_LOOPS, each with why).
"""

import argparse
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = ('.cpp', '.cc', '.c')
HEADER_SUFFIXES = ('.hpp', '.h', '.inc')


class Target:
    def __init__(self, name, kind):
        self.name = name
        self.kind = kind
        self.sources = []
        self.links = []
        self.public = []


def read_table(text):
    targets = {}
    current = None
    for line in text.splitlines():
        if not line.strip():
            continue
        word, _, rest = line.partition(' ')
        if word == 'target':
            name, kind = rest.split(' ')
            current = targets.setdefault(name, Target(name, kind))
        elif word == 'source':
            current.sources.append(rest)
        elif word == 'link':
            current.links.append(rest)
        elif word == 'public':
            current.public.append(rest)
        else:
            raise ValueError('unknown table line: ' + line)
    return targets


def closure(targets, name):
    seen = set()
    stack = list(targets[name].links) if name in targets else []
    while stack:
        d = stack.pop()
        if d in seen:
            continue
        seen.add(d)
        if d in targets:
            stack.extend(targets[d].links)
    return seen


def src_files(root):
    found = []
    for folder, dirs, files in os.walk(os.path.join(root, 'src')):
        dirs.sort()
        for f in sorted(files):
            if f.endswith(SOURCE_SUFFIXES + HEADER_SUFFIXES):
                found.append(os.path.relpath(os.path.join(folder, f), root))
    return found


def owners(root, targets):
    """Each file of src/ mapped to the module target it belongs to, plus the files none claims."""
    listed = defaultdict(set)
    for t in targets.values():
        if t.kind == 'module':
            for s in t.sources:
                if s.startswith('src/'):
                    listed[s].add(t.name)
    by_folder = defaultdict(set)
    for path, names in listed.items():
        if path.endswith(SOURCE_SUFFIXES):
            by_folder[os.path.dirname(path)] |= names
    owner = {}
    problems = []
    for path in src_files(root):
        names = listed.get(path)
        if not names and path.endswith(HEADER_SUFFIXES):
            stem = os.path.splitext(path)[0]
            for suffix in SOURCE_SUFFIXES:
                names = listed.get(stem + suffix)
                if names:
                    break
            if not names and len(by_folder.get(os.path.dirname(path), ())) == 1:
                names = by_folder[os.path.dirname(path)]
        if not names:
            if path.endswith(HEADER_SUFFIXES):
                problems.append('%s: belongs to no target: list it among the sources of the target '
                                'it is part of' % path)
            # A source no target compiles (another build's, e.g. the fuzz one) has no layer here.
            continue
        if len(names) > 1:
            problems.append('%s: compiled into several targets (%s)' % (path, ', '.join(sorted(names))))
            continue
        owner[path] = next(iter(names))
    return owner, problems


def includes(root, path, search):
    """(line, include text, resolved path relative to root or None) for each quoted include."""
    found = []
    try:
        with open(os.path.join(root, path), encoding='utf-8') as f:
            lines = f.readlines()
    except (OSError, UnicodeDecodeError):
        return found
    for number, line in enumerate(lines, 1):
        m = INCLUDE.match(line)
        if not m:
            continue
        name = m.group(1)
        resolved = None
        for base in [os.path.dirname(path)] + search:
            candidate = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(os.path.join(root, candidate)):
                resolved = candidate
                break
        found.append((number, name, resolved))
    return found


def unit(path):
    # `x_impl.hpp` is the private half of x (the state its source and its close friends share).
    stem = os.path.splitext(path)[0]
    return stem[:-len('_impl')] if stem.endswith('_impl') else stem


# Loops that need more than a move to end, each with why. A listed loop that is gone is reported,
# so the list only shrinks.
KNOWN_LOOPS = {
    # A failed start asks its supervision for a restart and starts the sleep watch; a restart
    # starts the engine again. Ending it takes a seam between the two, not a move.
    frozenset({'src/llm/engine/start', 'src/llm/engine/supervision'}),
}


def loops(edges):
    """The strongly connected parts with more than one unit (Tarjan), each as a list of units."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    parts = []
    counter = [0]

    def visit(v):
        # Iterative, so a deep include chain cannot hit the recursion limit.
        work = [(v, iter(sorted(edges.get(v, ()))))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        while work:
            node, children = work[-1]
            advanced = False
            for w in children:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(edges.get(w, ())))))
                    advanced = True
                    break
                if w in on_stack:
                    low[node] = min(low[node], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                part = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    part.append(w)
                    if w == node:
                        break
                if len(part) > 1:
                    parts.append(sorted(part))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return parts


def one_loop(edges, part):
    """A shortest way round from the part's first unit back to it, inside the part."""
    members = set(part)
    start = part[0]
    previous = {start: None}
    queue = [start]
    while queue:
        v = queue.pop(0)
        for w in sorted(edges.get(v, ())):
            if w == start:
                way = [v]
                while previous[way[-1]] is not None:
                    way.append(previous[way[-1]])
                return list(reversed(way)) + [start]
            if w in members and w not in previous:
                previous[w] = v
                queue.append(w)
    return part + [start]


def check(root, targets, known_loops=None):
    owner, problems = owners(root, targets)
    direct = {name: set(t.links) for name, t in targets.items()}

    for path in sorted(owner):
        t = owner[path]
        for number, name, resolved in includes(root, path, ['src']):
            if resolved is None or resolved not in owner:
                continue
            u = owner[resolved]
            if u != t and u not in direct[t]:
                problems.append('%s:%d: #include "%s": %s does not link %s'
                                % (path, number, name, t, u))

    for name in sorted(targets):
        t = targets[name]
        if t.kind == 'module':
            continue
        reach = closure(targets, name)
        for path in t.sources:
            if not path.startswith('tests/'):
                continue
            for number, inc, resolved in includes(root, path, ['src', 'tests']):
                if resolved is None or resolved not in owner:
                    continue
                u = owner[resolved]
                if u not in reach:
                    problems.append('%s:%d: #include "%s": %s does not link %s'
                                    % (path, number, inc, name, u))

    edges = defaultdict(set)
    where = {}
    for path in sorted(owner):
        for number, name, resolved in includes(root, path, ['src']):
            if resolved is None or not resolved.startswith('src/'):
                continue
            a, b = unit(path), unit(resolved)
            if a != b:
                edges[a].add(b)
                where.setdefault((a, b), '%s:%d' % (path, number))
    known_loops = KNOWN_LOOPS if known_loops is None else known_loops
    found = loops(edges)
    for known in sorted(known_loops - {frozenset(p) for p in found}, key=sorted):
        problems.append('include loop no longer there, drop it from KNOWN_LOOPS: '
                        + ', '.join(sorted(known)))
    for part in found:
        if frozenset(part) in known_loops:
            continue
        way = one_loop(edges, part)
        steps = ['%s -> %s (%s)' % (a, b, where[(a, b)]) for a, b in zip(way, way[1:])]
        problems.append('include loop: ' + '; '.join(steps))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', required=True, help='the source tree')
    parser.add_argument('--table', required=True, help='the targets table CMake wrote')
    args = parser.parse_args()
    with open(args.table, encoding='utf-8') as f:
        targets = read_table(f.read())
    problems = check(args.root, targets)
    for p in problems:
        print(p)
    if problems:
        print('%d include problem(s)' % len(problems))
        return 1
    modules = sum(1 for t in targets.values() if t.kind == 'module')
    print('includes follow the links of %d targets; no include loops but the %d known'
          % (modules, len(KNOWN_LOOPS)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
