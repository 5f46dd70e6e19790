#!/usr/bin/env python3
"""Runs a Qt Test program for ctest so that a skipped case shows as a skip.

A Qt Test program exits 0 when a case calls QSKIP, and ctest would count the
program as passed with the case never run. This runner passes the program's
output through and exits 77 (the tests' SKIP_RETURN_CODE) when no case
failed but one was skipped, after naming the skipped cases. A failure stays
a failure whatever was skipped.

usage: qtest_ctest.py PROGRAM                    every case
       qtest_ctest.py PROGRAM CASE...            only these cases
       qtest_ctest.py PROGRAM --except CASE...   every case but these

A CASE is a test function, or FUNCTION:TAG for one row of a data-driven
function, as Qt Test takes them. The cases that may skip run alone
(kv_add_qtest's ALONE), so that one skip does not hide the cases that ran.
"""

import subprocess
import sys

SKIP = 77


def split_case(case):
    function, _, tag = case.partition(':')
    return function, tag


def cases_except(program, excluded):
    """The program's cases but the excluded ones, as command-line arguments:
    whole functions where none of their rows is excluded, single rows where
    some are."""
    listing = subprocess.run([program, '-datatags'], capture_output=True, text=True, check=True).stdout
    rows = {}  # function -> its data tags ([] for a function without rows)
    for line in listing.splitlines():
        parts = line.split(' ', 2)
        if len(parts) < 2:
            continue
        rows.setdefault(parts[1], [])
        if len(parts) == 3:
            rows[parts[1]].append(parts[2])
    excluded = [split_case(c) for c in excluded]
    for function, tag in excluded:
        if function not in rows or (tag and tag not in rows[function]):
            raise SystemExit(f'qtest_ctest.py: {program} has no case {function}{":" + tag if tag else ""}')
    args = []
    for function, tags in rows.items():
        if (function, '') in excluded:
            continue
        kept = [t for t in tags if (function, t) not in excluded]
        if len(kept) == len(tags):
            args.append(function)
        else:
            args += [f'{function}:{t}' for t in kept]
    return args


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program, rest = sys.argv[1], sys.argv[2:]
    if rest[:1] == ['--except']:
        rest = cases_except(program, rest[1:])
        if not rest:
            print('qtest_ctest.py: every case is excluded', file=sys.stderr)
            return 2
    run = subprocess.run([program, *rest], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         errors='replace')
    sys.stdout.write(run.stdout)
    if run.returncode != 0:
        # Qt Test exits with the number of failed cases: 77 failures are
        # still failures, and a crash is one.
        if run.returncode < 0:
            print(f'{program} was killed by signal {-run.returncode}')
            return 1
        return 1 if run.returncode == SKIP else min(run.returncode, 125)
    skipped = [line for line in run.stdout.splitlines() if line.startswith('SKIP   :')]
    if skipped:
        print(f'{len(skipped)} case(s) skipped, every other case passed:')
        print('\n'.join(skipped))
        return SKIP
    return 0


if __name__ == '__main__':
    sys.exit(main())
