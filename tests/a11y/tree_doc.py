#!/usr/bin/env python3
"""Keeps the accessible trees in docs/accessibility.md equal to what
tests/a11y/read-tree.sh reads over AT-SPI.

usage: tree_doc.py --check BUILD DOC    exit 1 when the document differs
       tree_doc.py --write BUILD DOC    write the trees read into the document

Each tree of the document is the code block after a line
<!-- tree: SECTION -->, where SECTION is the title of one of read-tree.sh's
sections ("== SECTION"). Exits 77 (a skip ctest shows) where the machine
lacks what read-tree.sh needs: Xvfb, dbus-run-session, dbus-send, the
AT-SPI bus or python3-pyatspi.
"""

import os
import re
import shutil
import subprocess
import sys

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
MARK = re.compile(r'^<!-- tree: (?P<section>.+?) -->\n```\n(?P<tree>.*?)```\n', re.M | re.S)


def missing():
    """What read-tree.sh needs and this machine lacks, or ""."""
    for tool in ('Xvfb', 'dbus-run-session', 'dbus-send'):
        if not shutil.which(tool):
            return tool
    if not os.access('/usr/libexec/at-spi-bus-launcher', os.X_OK):
        return 'the AT-SPI bus (at-spi2-core)'
    if subprocess.run(['/usr/bin/python3', '-c', 'import pyatspi'], capture_output=True).returncode != 0:
        return 'python3-pyatspi'
    return ''


def read_trees(build):
    run = subprocess.run([os.path.join(HERE, 'read-tree.sh'), build], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise SystemExit(f'read-tree.sh failed ({run.returncode}): {run.stderr.strip()}')
    trees = {}
    for part in re.split(r'^== ', run.stdout, flags=re.M)[1:]:
        title, _, tree = part.partition('\n')
        trees[title.strip()] = tree.strip('\n') + '\n'
    return trees


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ('--check', '--write'):
        print(__doc__, file=sys.stderr)
        return 2
    mode, build, doc = sys.argv[1:]
    lack = missing()
    if lack:
        print(f'SKIP: {lack} is missing here (see docs/accessibility.md, "The accessible tree")')
        return SKIP
    trees = read_trees(build)
    with open(doc, encoding='utf-8') as f:
        text = f.read()
    problems = []
    named = set()

    def replace(m):
        section = m['section']
        named.add(section)
        if section not in trees:
            problems.append(f'the document shows "{section}", which read-tree.sh does not read')
            return m.group(0)
        if m['tree'] != trees[section]:
            problems.append(f'"{section}" differs from what read-tree.sh reads:\n{trees[section]}')
        return f'<!-- tree: {section} -->\n```\n{trees[section]}```\n'

    new = MARK.sub(replace, text)
    for section in trees:
        if section not in named:
            problems.append(f'the document has no tree marked <!-- tree: {section} -->')
    if mode == '--write':
        with open(doc, 'w', encoding='utf-8') as f:
            f.write(new)
        print(f'wrote {len(named)} trees into {doc}')
        return 0
    print('\n'.join(problems) or f'the {len(named)} trees of the document are those read over AT-SPI')
    if problems:
        print(f'(tests/a11y/tree_doc.py --write BUILD {doc} writes them)')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
