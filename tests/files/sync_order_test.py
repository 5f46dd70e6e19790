#!/usr/bin/env python3
"""The safe write flushes the new file to the disk before it renames it over
the old one: otherwise a crash just after the rename can leave an empty or
half-written file under the old name, which is exactly what the safe write
exists to prevent. No result a program shows tells the two orders apart, so
the system calls of a real write are read under strace.

usage: sync_order_test.py KRAVLON_COMPILE SOURCE

Exits 77 (a skip ctest shows) where strace is missing or cannot trace here.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# fsync(3</tmp/kv-sync-x/.kvAb12Cd>) = 0
SYNC = re.compile(r'^(?:\d+\s+)?f(?:data)?sync\(\d+<(?P<path>[^>]*)>\)\s*=\s*0')
# rename("/tmp/kv-sync-x/.kvAb12Cd", "/tmp/kv-sync-x/a.kvp") = 0, and the
# renameat/renameat2 forms with folder descriptors shown as paths.
RENAME = re.compile(r'^(?:\d+\s+)?rename(?:at2?)?\((?:[^,]*, )?"(?P<src>[^"]*)", (?:[^,]*, )?"(?P<dst>[^"]*)"'
                    r'(?:, [^)]*)?\)\s*=\s*0')


def check(trace_lines, folder):
    """The problems of one trace: every rename into folder must follow an
    fsync of the file it renames."""
    synced = set()
    renames = 0
    problems = []
    for line in trace_lines:
        m = SYNC.match(line)
        if m:
            synced.add(os.path.realpath(m['path']))
            continue
        m = RENAME.match(line)
        if m and os.path.dirname(os.path.realpath(m['dst'])) == folder:
            renames += 1
            src = os.path.realpath(os.path.join(folder, m['src']))
            if src not in synced:
                problems.append(f'{m["src"]} was renamed over {m["dst"]} before it was flushed: {line.strip()}')
    if renames == 0:
        problems.append('the trace shows no rename into ' + folder)
    return problems


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    tool, source = sys.argv[1], sys.argv[2]
    strace = shutil.which('strace')
    if not strace:
        print('SKIP: strace is not installed (apt-get install strace)')
        return SKIP
    with tempfile.TemporaryDirectory(prefix='kv-sync-') as tmp:
        folder = os.path.realpath(tmp)
        copy = os.path.join(folder, 'a.kvs')
        shutil.copyfile(source, copy)
        log = os.path.join(folder, 'trace.log')
        # Twice: the first write makes a.kvp and a.kvl, the second replaces
        # them, the case a crash would hurt.
        # A sanitizer build's leak check cannot run under ptrace: it is
        # turned off for the traced run (the other tests still check leaks).
        env = dict(os.environ)
        env['ASAN_OPTIONS'] = ':'.join(filter(None, [env.get('ASAN_OPTIONS', ''), 'detect_leaks=0']))
        for _ in range(2):
            run = subprocess.run([strace, '-f', '-y', '-qq', '-o', log,
                                  '-e', 'trace=fsync,fdatasync,rename,renameat,renameat2',
                                  tool, '-q', copy],
                                 capture_output=True, text=True, timeout=60, env=env)
            if run.returncode != 0 and not os.path.exists(log):
                print('SKIP: strace cannot trace here: ' + run.stderr.strip())
                return SKIP
            if run.returncode != 0:
                print(f'{tool} failed under strace ({run.returncode}): {run.stderr.strip()}')
                return 1
            with open(log, encoding='utf-8', errors='replace') as f:
                lines = f.readlines()
            problems = check(lines, folder)
            if problems:
                print('\n'.join(problems))
                print('the trace:\n' + ''.join(lines))
                return 1
        print(f'every rename into the folder followed an fsync of its file ({len(lines)} traced calls)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
