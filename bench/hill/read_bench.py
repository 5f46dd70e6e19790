#!/usr/bin/python3
"""Reads per second from kravlon-hill while no evaluation runs.

    bench/hill/read_bench.py [--bin build/bin] [--seconds 10] [--connections 50] [-j 2]

A hill of the nine examples (small settings, so that it is filled quickly)
is left idle; then each of a few pages and API routes is read as fast as
it goes for --seconds, with wrk (Debian's package) when it is installed and
with the Python client of the load test otherwise. wrk runs with 2 threads,
as many as the cores of the machine the goal is set for (2,000 requests a
second on 2 cores); `taskset -c 0,1 bench/hill/read_bench.py` keeps the
server and the client on two cores of a bigger machine.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "hill_clients"))
import hillkit  # noqa: E402
import load_test  # noqa: E402
from hillkit import Hill, tiny  # noqa: E402


def wrk(url, seconds, connections, close=False):
    extra = ["-H", "Connection: close"] if close else []
    out = subprocess.run(["wrk", "-t2", "-c%d" % connections, "-d%ds" % seconds, "--latency"] + extra + [url],
                         capture_output=True, text=True, timeout=seconds + 60).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    socket_errors = re.search(r"Socket errors: (.*)", out)
    return rps, float(p99.group(1)) * scale, (int(errors.group(1)) if errors else 0), socket_errors.group(1) if socket_errors else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--web", default=os.path.join(ROOT, "build-web", "page"))
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--connections", type=int, default=50)
    parser.add_argument("-j", type=int, default=2)
    parser.add_argument("--python", action="store_true", help="the Python client even when wrk is there")
    args = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="kv-hill-read-")
    sources = hillkit.example_sources(os.path.join(ROOT, "examples"))
    hill = Hill(os.path.join(args.bin, "kravlon-hill"), os.path.join(tmp, "hill.db"), args.web,
                tiny(size=20, matches=4, max_rounds=20000), ["--submit-limit", "1000"], threads=args.j).start()
    try:
        for name in sorted(sources):
            hill.submit_ok(name, "kravlon", sources[name])
        hill.wait_idle(timeout=600)
        standings = hill.get_json("/api/standings")["standings"]
        pid = standings[0]["id"]
        listing = hill.get_json("/api/programs/%d/matches" % pid)
        items = listing["matches"] if isinstance(listing, dict) else listing
        mid = items[0]["id"] if isinstance(items[0], dict) else items[0]
        routes = ["/", "/api/standings", "/programs/%d" % pid, "/api/programs/%d" % pid, "/matches/%d" % mid,
                  "/api/matches/%d" % mid, "/queue"]
        use_wrk = shutil.which("wrk") and not args.python
        print("kravlon-hill, %d programs, no evaluation running; %s, %d connections, %d s each" %
              (len(standings), "wrk -t2" if use_wrk else "Python client", args.connections, args.seconds))
        for route in routes:
            size = len(hill.get(route).body)
            if not use_wrk:
                r = load_test.run_load(hill, [route], args.connections, args.seconds)
                print("  %-22s %8.0f requests/s  p99 %7.1f ms  %6d bytes%s" %
                      (route, r["rps"], r["p99_ms"], size, "  %d errors" % len(r["errors"]) if r["errors"] else ""))
                continue
            # Kept-alive connections as browsers use them, then a new connection for every request.
            line = "  %-22s %6d bytes" % (route, size)
            for close in (False, True):
                rps, p99, errors, sock = wrk(hill.url.rstrip("/") + route, args.seconds, args.connections, close)
                line += "  %s %7.0f/s p99 %6.1f ms%s%s" % ("new conn." if close else "keep-alive", rps, p99,
                                                          " %d errors" % errors if errors else "",
                                                          " (%s)" % sock if sock else "")
            print(line)
    finally:
        hill.stop(timeout=60)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
