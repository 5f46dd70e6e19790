#!/usr/bin/env python3
"""kravlon-hill says at its start when it has no browser arena page to serve
(a folder given with --web that holds none, or none in the installed place),
and says nothing when it has one.

usage: page_note_test.py KRAVLON_HILL
"""

import os
import subprocess
import sys
import tempfile

NOTE = 'kravlon-hill: no browser arena page in'


def first_words(hill, args, tmp):
    """What the hill printed on each stream up to its address line; it is
    stopped then."""
    proc = subprocess.Popen([hill, '--db', os.path.join(tmp, 'h.db'), '--listen', '127.0.0.1:0', *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out = proc.stdout.readline()
    finally:
        proc.terminate()
        _, err = proc.communicate(timeout=30)
    return out, err


def main():
    hill = sys.argv[1]
    problems = []
    with tempfile.TemporaryDirectory(prefix='kv-hill-page-') as tmp:
        empty = os.path.join(tmp, 'empty')
        page = os.path.join(tmp, 'page')
        os.mkdir(empty)
        os.mkdir(page)
        with open(os.path.join(page, 'index.html'), 'w') as f:
            f.write('<!doctype html><title>arena</title>\n')
        for args, told in [(['--web', empty], empty), (['--web', os.path.join(tmp, 'missing')], 'missing'),
                           (['--web', page], None)]:
            out, err = first_words(hill, args, tmp)
            if not out.startswith('Kravlon hill: http://127.0.0.1:'):
                problems.append(f'{args}: no address line: {out!r} {err!r}')
            elif told is None and NOTE in err:
                problems.append(f'{args}: a note though the page is there: {err!r}')
            elif told is not None and (NOTE not in err or told not in err):
                problems.append(f'{args}: no note naming {told}: {err!r}')
    print('\n'.join(problems) or 'the hill says when it has no page, and only then')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
