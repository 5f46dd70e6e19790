#!/usr/bin/python3
"""The standings page of a hill with a long history.

    bench/hill/history_bench.py [--bin build/bin] [--submissions 10000] [--db FILE]

Fills a hill of 20 through the API with SUBMISSIONS programs (one match per
pairing and a cap of 100 rounds, so that each evaluation is quick; every
program pushed off stays in the database with its matches), then times the
standings page and the standings API, each read 200 times one after
another, and prints the median and the 99th percentile (goal for the page:
under 20 ms). With --db the filled database is kept and reused.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "hill_clients"))
import hillkit  # noqa: E402
from hillkit import Hill, tiny  # noqa: E402


def variant(k):
    """A small program of its own for every k: a crawler with a bomb of k's choosing."""
    return "%% entry %d\nCPY_VAL(top) 0 %d\nDUB top 3\nJMP top\n" % (k, 5 + k % 70)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--web", default=os.path.join(ROOT, "build-web", "page"))
    parser.add_argument("--submissions", type=int, default=10000)
    parser.add_argument("--db", default=None, help="keep the filled database here (and reuse it if it exists)")
    parser.add_argument("--reads", type=int, default=200)
    parser.add_argument("-j", type=int, default=2)
    args = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="kv-hill-history-")
    db = args.db or os.path.join(tmp, "hill.db")
    fill = not os.path.exists(db)
    hill = Hill(os.path.join(args.bin, "kravlon-hill"), db, args.web, tiny(size=20, matches=1, max_rounds=100),
                ["--submit-limit", str(args.submissions + 10), "--queue-limit", str(args.submissions + 10)],
                threads=args.j).start()
    try:
        if fill:
            t0 = time.time()
            for k in range(args.submissions):
                hill.submit_ok("entry %d" % k, "author %d" % (k % 97), variant(k))
            submitted = time.time() - t0
            hill.wait_idle(timeout=24 * 3600)
            print("%d submissions posted in %.1f s, all evaluated after %.1f s" %
                  (args.submissions, submitted, time.time() - t0))
        print("database %.1f MB" % (os.path.getsize(db) / 1e6))
        for route in ("/", "/api/standings", "/queue"):
            times = []
            for _ in range(args.reads):
                t0 = time.perf_counter()
                r = hill.get(route)
                times.append(time.perf_counter() - t0)
                assert r.status == 200, r
            print("  %-16s median %6.2f ms  p99 %6.2f ms  (%d bytes)" %
                  (route, hillkit.percentile(times, 50) * 1000, hillkit.percentile(times, 99) * 1000, len(r.body)))
    finally:
        hill.stop(timeout=60)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
