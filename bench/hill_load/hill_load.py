#!/usr/bin/python3
"""The hill's load figures: kravlon-hill under many clients, slowloris and idle crowds.

    bench/hill_load/hill_load.py [--bin build/bin] [--hill PATH] [--seconds 20]
                                 [--server-cpus 0-3] [--client-cpus 4,5]

A hill of the nine examples (small settings) and one program whose page is
about 112 KB is started on 127.0.0.1 with the server pinned to
--server-cpus; hill_load (built beside kravlon-hill) runs pinned to
--client-cpus, phase after phase:

  readers    500 kept-alive clients reading / and /api/standings
  slowloris  the same 500 with 100 slowloris connections beside them
  idle       300 idle kept-alive and 100 slowloris connections, and 20
             visitors who open a new connection for every request
  page       50 kept-alive clients reading the 112 KB program page

Each phase prints hill_load's JSON with the server's resident memory
before and after it. --hill names another kravlon-hill to measure (an older
build) with the same clients.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "hill_clients"))
from hillkit import Hill, tiny  # noqa: E402


class PinnedHill(Hill):
    def __init__(self, cpus, *args, **kw):
        super().__init__(*args, **kw)
        self.cpus = cpus

    def command(self):
        return ["taskset", "-c", self.cpus] + super().command()


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def big_source(ampersands):
    # Comments full of '&' grow fivefold when the page escapes them.
    lines = ["% a program whose page is large", "DUB 0 3"]
    row = "% " + "&" * 70
    lines += [row] * (ampersands // 70)
    return "\n".join(lines) + "\n"


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    p.add_argument("--hill", default=None, help="the kravlon-hill to measure (default: the one in --bin)")
    p.add_argument("--seconds", type=int, default=20)
    p.add_argument("--server-cpus", default="0-3")
    p.add_argument("--client-cpus", default="4,5")
    p.add_argument("--phases", default="readers,slowloris,idle,page")
    args = p.parse_args()
    binary = args.hill or os.path.join(args.bin, "kravlon-hill")
    load = os.path.join(args.bin, "hill_load")
    examples = sorted(os.path.join(ROOT, "examples", f) for f in os.listdir(os.path.join(ROOT, "examples"))
                      if f.endswith(".kvs"))
    with tempfile.TemporaryDirectory(prefix="kv-hill-load-") as tmp:
        hill = PinnedHill(args.server_cpus, binary, os.path.join(tmp, "hill.db"),
                          settings=tiny(size=10), extra=["--add"] + examples + ["--submit-limit", "1000"])
        hill.start()
        try:
            hill.wait_idle()
            submitted = hill.submit("large", "bench", source=big_source(21000))
            page = "/programs/%d" % submitted.json()["id"]
            hill.wait_idle()
            size = len(hill.get(page).body)
            print(json.dumps({"server": binary, "program_page": page, "page_bytes": size}), flush=True)
            phases = {
                "readers": ["--clients", "500"],
                "slowloris": ["--clients", "500", "--slow", "100"],
                "idle": ["--clients", "20", "--fresh", "--idle", "300", "--slow", "100"],
                "page": ["--clients", "50", "--path", page],
            }
            for name in args.phases.split(","):
                before = rss_kb(hill.proc.pid)
                out = subprocess.run(["taskset", "-c", args.client_cpus, load, "--port", str(hill.port),
                                      "--seconds", str(args.seconds)] + phases[name],
                                     capture_output=True, text=True, timeout=args.seconds + 120)
                figures = json.loads(out.stdout) if out.stdout.strip() else {"failed": out.stderr}
                time.sleep(1)
                figures.update({"phase": name, "rss_before_kb": before, "rss_after_kb": rss_kb(hill.proc.pid)})
                print(json.dumps(figures), flush=True)
        finally:
            hill.stop()


if __name__ == "__main__":
    main()
