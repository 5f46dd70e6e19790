#!/usr/bin/python3
"""Many clients read kravlon-hill's pages and API while submissions are
evaluated: no request may fail. Prints requests per second and latencies.

    load_test.py --hill BIN --examples DIR [--clients 50] [--seconds 30]

Each client keeps one connection open (as a browser does) and reads the
standings, program, match and queue pages and their JSON in turn; it opens
a new connection when the server closes the old one, which is not an error.
A submitter posts a program every half second, so the worker is busy the
whole time. Everything stops by itself after --seconds.
"""
import argparse
import http.client
import os
import random
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hillkit  # noqa: E402
from hillkit import Hill, tiny  # noqa: E402


def paths_of(hill):
    standings = hill.get_json("/api/standings")["standings"]
    ids = [s["id"] for s in standings]
    matches = []
    for pid in ids[:4]:
        listing = hill.get_json("/api/programs/%d/matches" % pid)
        items = listing["matches"] if isinstance(listing, dict) else listing
        matches += [m["id"] if isinstance(m, dict) else m for m in items[:3]]
    paths = ["/", "/api/standings", "/queue", "/api/queue", "/submit"]
    for pid in ids:
        paths += ["/programs/%d" % pid, "/api/programs/%d" % pid, "/api/programs/%d/matches" % pid]
    for mid in matches:
        paths += ["/matches/%d" % mid, "/api/matches/%d" % mid]
    return paths


class Client(threading.Thread):
    def __init__(self, hill, paths, until, seed):
        super().__init__(daemon=True)
        self.hill, self.paths, self.until = hill, paths, until
        self.rng = random.Random(seed)
        self.latencies = []
        self.errors = []
        self.reconnects = 0

    def run(self):
        conn = None
        while time.time() < self.until:
            path = self.rng.choice(self.paths)
            for attempt in (0, 1):
                if conn is None:
                    conn = http.client.HTTPConnection(self.hill.host, self.hill.port, timeout=30)
                t0 = time.perf_counter()
                try:
                    conn.request("GET", path)
                    r = conn.getresponse()
                    body = r.read()
                except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError) as e:
                    # A kept-alive connection the server closed between requests: open another once.
                    conn.close()
                    conn = None
                    if attempt == 0:
                        self.reconnects += 1
                        continue
                    self.errors.append("%s: %r" % (path, e))
                    break
                except Exception as e:  # noqa: BLE001 - every other failure is counted, not raised
                    conn.close()
                    conn = None
                    self.errors.append("%s: %r" % (path, e))
                    break
                self.latencies.append(time.perf_counter() - t0)
                if r.status != 200 or not body:
                    self.errors.append("%s: status %d" % (path, r.status))
                if r.getheader("Connection", "").lower() == "close":
                    conn.close()
                    conn = None
                break
        if conn is not None:
            conn.close()


class Submitter(threading.Thread):
    def __init__(self, hill, sources, until):
        super().__init__(daemon=True)
        self.hill, self.sources, self.until = hill, sources, until
        self.accepted = 0
        self.errors = []

    def run(self):
        k = 0
        names = sorted(self.sources)
        while time.time() < self.until:
            name = names[k % len(names)]
            try:
                r = self.hill.submit("%s-%d" % (name, k), "load", self.sources[name])
                if r.status == 202:
                    self.accepted += 1
                elif r.status != 429:
                    self.errors.append("submit: %r" % r)
            except Exception as e:  # noqa: BLE001
                self.errors.append("submit: %r" % e)
            k += 1
            time.sleep(0.5)


def run_load(hill, paths, clients, seconds, sources=None):
    """CLIENTS readers of PATHS for SECONDS, and a submitter of SOURCES beside them if given."""
    until = time.time() + seconds
    workers = [Client(hill, paths, until, seed) for seed in range(clients)]
    submitter = Submitter(hill, sources or {}, until if sources else 0)
    t0 = time.perf_counter()
    for w in workers + [submitter]:
        w.start()
    for w in workers + [submitter]:
        w.join(seconds + 60)
    elapsed = time.perf_counter() - t0
    latencies = [x for w in workers for x in w.latencies]
    errors = [e for w in workers + [submitter] for e in w.errors]
    return {
        "requests": len(latencies),
        "rps": len(latencies) / elapsed,
        "p50_ms": hillkit.percentile(latencies, 50) * 1000,
        "p99_ms": hillkit.percentile(latencies, 99) * 1000,
        "max_ms": max(latencies) * 1000 if latencies else float("nan"),
        "reconnects": sum(w.reconnects for w in workers),
        "submitted": submitter.accepted,
        "errors": errors,
        "hung": [w.name for w in workers + [submitter] if w.is_alive()],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hill", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--web", default=None)
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("-j", type=int, default=2, help="the server's threads for evaluations")
    args = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="kv-hill-load-")
    sources = hillkit.example_sources(args.examples)
    # Evaluations of about a second each keep the worker busy through the run.
    hill = Hill(args.hill, os.path.join(tmp, "hill.db"), args.web, tiny(size=10, matches=10, max_rounds=20000),
                ["--submit-limit", "1000", "--queue-limit", "1000", "--queue-per-address", "1000"], threads=args.j).start()
    try:
        for name in sorted(sources):
            hill.submit_ok(name, "kravlon", sources[name])
        hill.wait_idle(timeout=240)
        result = run_load(hill, paths_of(hill), args.clients, args.seconds, sources)
        alive = hill.alive() and hill.get("/api/standings").status == 200
    finally:
        status = hill.stop(timeout=60)
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d clients for %.0f s: %d requests, %.0f requests/s, latency p50 %.1f ms, p99 %.1f ms, max %.1f ms; "
          "%d reconnects, %d submissions accepted meanwhile" %
          (args.clients, args.seconds, result["requests"], result["rps"], result["p50_ms"], result["p99_ms"],
           result["max_ms"], result["reconnects"], result["submitted"]))
    failed = False
    if result["errors"]:
        print("%d errors, the first: %s" % (len(result["errors"]), result["errors"][:5]))
        failed = True
    if result["hung"]:
        print("clients still waiting at the end:", result["hung"])
        failed = True
    if not alive:
        print("kravlon-hill stopped answering after the load")
        failed = True
    if status != 0:
        print("kravlon-hill exited with %s on SIGTERM" % status)
        failed = True
    if result["requests"] == 0:
        failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
