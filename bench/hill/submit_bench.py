#!/usr/bin/python3
"""How long a submission to a full hill takes to be ranked, against
kravlon-tournament playing the same matches on the same threads.

    bench/hill/submit_bench.py [--bin build/bin] [-j 2] [--size 20] [--matches 100]

The hill (100 matches per pairing, cap 80000, DUB on) is filled with SIZE
programs by --add: the nine examples and copies of them that differ only by
a comment, so that the hill holds SIZE programs however strong each is.
Then one more program is submitted and timed from the 202 to its being
ranked (or pushed off). kravlon-tournament then plays that program against
the same SIZE programs (--against each, the same matches per pairing, cap
and options, the same threads); the ratio of the two times is what the
hill's own work costs on top of the matches (goal: at most 1.1).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "hill_clients"))
import hillkit  # noqa: E402
from hillkit import Hill  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--web", default=os.path.join(ROOT, "build-web", "page"))
    parser.add_argument("-j", type=int, default=2)
    parser.add_argument("--size", type=int, default=20)
    parser.add_argument("--matches", type=int, default=100)
    parser.add_argument("--max-rounds", type=int, default=80000)
    parser.add_argument("--fill-threads", type=int, default=os.cpu_count(),
                        help="threads while the hill is filled (only the timed submission uses -j)")
    parser.add_argument("--entry", default="replicator", help="the example submitted last")
    args = parser.parse_args()

    examples = hillkit.example_sources(os.path.join(ROOT, "examples"))
    tmp = tempfile.mkdtemp(prefix="kv-hill-bench-")
    names = sorted(examples)
    files = []
    for k in range(args.size):
        name = names[k % len(names)]
        path = os.path.join(tmp, "%s%s.kvs" % (name, "" if k < len(names) else "-%d" % (k // len(names))))
        with open(path, "w", encoding="utf-8") as f:
            f.write(examples[name] + "\n%% copy %d\n" % k)
        files.append(path)
    entry = os.path.join(tmp, "entry.kvs")
    with open(entry, "w", encoding="utf-8") as f:
        f.write(examples[args.entry] + "\n% the entry\n")

    settings = ["--size", str(args.size), "--matches", str(args.matches), "--max-rounds", str(args.max_rounds),
                "--dub", "--seed", "1"]
    db = os.path.join(tmp, "hill.db")
    try:
        t0 = time.time()
        hill = Hill(os.path.join(args.bin, "kravlon-hill"), db, args.web, settings, ["--add"] + files,
                    threads=args.fill_threads).start()
        hill.wait_idle(timeout=3600)
        hill.stop(timeout=60)
        print("filled a hill of %d in %.1f s (%d threads)" % (args.size, time.time() - t0, args.fill_threads))

        hill = Hill(os.path.join(args.bin, "kravlon-hill"), db, args.web, settings, threads=args.j).start()
        on_hill = len(hill.get_json("/api/standings")["standings"])
        with open(entry, encoding="utf-8") as f:
            source = f.read()
        t0 = time.perf_counter()
        pid = hill.submit_ok("entry", "bench", source)["id"]
        program = hill.wait_state(pid, {"ranked", "off"}, timeout=3600)
        hill_seconds = time.perf_counter() - t0
        hill.stop(timeout=60)

        cmd = [os.path.join(args.bin, "kravlon-tournament"), "--quiet", "-j", str(args.j), "--seed", "1",
               "--matches", str(args.matches), "--max-rounds", str(args.max_rounds), "--dub"]
        for path in files:
            cmd += ["--against", path]
        t0 = time.perf_counter()
        subprocess.run(cmd + [entry], check=True, stdout=subprocess.DEVNULL, timeout=3600)
        tournament_seconds = time.perf_counter() - t0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    print("submission to a hill of %d (%d matches per pairing, cap %d, DUB on, %d threads): %d matches" %
          (on_hill, args.matches, args.max_rounds, args.j, program["matches"]))
    print("  kravlon-hill, 202 to %s: %.2f s" % (program["state"], hill_seconds))
    print("  kravlon-tournament, the same pairings: %.2f s" % tournament_seconds)
    print("  ratio %.3f (goal at most 1.1)" % (hill_seconds / tournament_seconds))


if __name__ == "__main__":
    main()
