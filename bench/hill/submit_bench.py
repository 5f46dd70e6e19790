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
import json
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


def evaluation_seed(hill_seed, pid):
    """The seed the hill plays submission PID's evaluation from (SplitMix64 of the pair)."""
    m = (1 << 64) - 1
    z = (hill_seed + 0x9E3779B97F4A7C15 * (pid + 1)) & m
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & m
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & m
    return z ^ (z >> 31)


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
        members = hill.get_json("/api/standings")["standings"]
        on_hill = len(members)
        with open(entry, encoding="utf-8") as f:
            source = f.read()
        t0 = time.perf_counter()
        pid = hill.submit_ok("entry", "bench", source)["id"]
        started = None
        while True:
            if started is None and (hill.get_json("/api/queue")["playing"] or {}).get("id") == pid:
                started = time.perf_counter()
            program = hill.get_json("/api/programs/%d" % pid)
            if program["state"] in ("ranked", "off"):
                break
            time.sleep(0.01)
        hill_seconds = time.perf_counter() - t0
        waited = (started or t0) - t0
        listed = hill.get_json("/api/programs/%d/matches" % pid)["matches"]
        hill.stop(timeout=60)

        # The same tournament the hill plays: the entry against the programs of the hill in the order of the
        # standings, from the evaluation's seed, so that every match is the very same match.
        by_name = {os.path.splitext(os.path.basename(f))[0]: f for f in files}
        cmd = [os.path.join(args.bin, "kravlon-tournament"), "--quiet", "--json", "-j", str(args.j),
               "--seed", str(evaluation_seed(1, pid)), "--matches", str(args.matches),
               "--max-rounds", str(args.max_rounds), "--dub"]
        for member in members:
            cmd += ["--against", by_name[member["name"]]]
        t0 = time.perf_counter()
        out = subprocess.run(cmd + [entry], check=True, capture_output=True, text=True, timeout=3600).stdout
        tournament_seconds = time.perf_counter() - t0
        played = {(tuple(m["players"]), m["start"]): (m["rounds"], m["pcs"]) for m in json.loads(out)["matches"]}
        same = sum(1 for m in listed
                   if played.get((tuple(p["name"] for p in m["players"]), m["start"])) == (m["rounds"], m["live_pcs"]))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    print("submission to a hill of %d (%d matches per pairing, cap %d, DUB on, %d threads): %d matches played" %
          (on_hill, args.matches, args.max_rounds, args.j, on_hill * args.matches))
    print("  of the %d matches the hill lists for it, %d are the tournament's matches to the round and PC" %
          (len(listed), same))
    print("  kravlon-hill, 202 to %s: %.2f s (%.2f s of it before the evaluation started)" %
          (program["state"], hill_seconds, waited))
    print("  kravlon-tournament, the same pairings: %.2f s" % tournament_seconds)
    print("  ratio %.3f (goal at most 1.1)" % (hill_seconds / tournament_seconds))


if __name__ == "__main__":
    main()
