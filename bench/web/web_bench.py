#!/usr/bin/python3
"""Speed of the browser arena against the native engine, in one run.

    bench/web/web_bench.py [--page build-web/page] [--bin build/bin]

Plays the same matches with kravlon-run and with the page's engine inside
headless Chromium (kravlon.runMatch, in the page's worker) and prints the
rounds per second of each and their ratio:
  busy   15 players whose loop of copies, arithmetic, DUB and EXE grows
         to 100 PCs each (DUB on), as engine_bench's Busy15x100
  duel   2 players with 1 PC each (EXE off), as engine_bench's Duel1PC
Then the page's own Play at full speed with the picture shown, against
runMatch without a picture, and the time from opening the page to its being
ready for input.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from browserkit import Chromium, serve  # noqa: E402

BUSY = """
EXE 2            % start a second PC at the loop
CPY_ADR 31 32    % loop:
ADD_VAL 7 30
SUB_ADR 25 27
MUL_VAL 3 25
DIV_VAL 2 22
MOD_ADR 20 17
DUB -18 19
JMZ_ADR 15 3
EXE -24
JMN_ADR 9 -26
JMP -29
11 0 0 5 5 0
0 0 0
"""


def main():
    root = ROOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", default=os.path.join(root, "build-web", "page"))
    parser.add_argument("--bin", default=os.path.join(root, "build", "bin"))
    args = parser.parse_args()
    args.page, args.bin = os.path.abspath(args.page), os.path.abspath(args.bin)

    tmp = tempfile.mkdtemp(prefix="kv-web-bench-")
    try:
        run(args, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def run(args, tmp):
    with open(os.path.join(tmp, "busy.kvs"), "w") as f:
        f.write(BUSY)
    subprocess.run([os.path.join(args.bin, "kravlon-compile"), "-q", "busy.kvs"], cwd=tmp, check=True)
    busy = os.path.join(tmp, "busy.kvp")
    with open(busy, "rb") as f:
        data = f.read()
    image = [int.from_bytes(data[i:i + 4], "little", signed=True) for i in range(0, len(data), 4)]

    workloads = {  # name: (players, dub, exe, rounds)
        "busy": (15, True, True, 150000),
        "duel": (2, True, False, 60000000),
    }

    server, url = serve(args.page)
    browser = Chromium(script_timeout=600)
    driver = browser.driver
    try:
        driver.get(url)
        while driver.execute_script("return document.body.dataset.ready") != "true":
            time.sleep(0.02)
        # Time to ready, measured on a fresh load.
        driver.execute_script("location.reload()")
        t0 = time.time()
        time.sleep(0.01)
        while driver.execute_script("return document.body && document.body.dataset.ready") != "true":
            time.sleep(0.005)
        ready_s = time.time() - t0

        for name, (players, dub, exe, rounds) in workloads.items():
            cmd = [os.path.join(args.bin, "kravlon-run"), "--start", "0", "--rounds", str(rounds)]
            cmd += ["--dub"] if dub else []
            cmd += [] if exe else ["--no-exe"]
            t = time.time()
            subprocess.run(cmd + [busy] * players, check=True, capture_output=True)
            native = time.time() - t
            page = driver.execute_async_script("""
                const [cells, players, dub, exe, rounds, done] = arguments;
                const images = Array.from({length: players}, () => Int32Array.from(cells));
                const t = performance.now();
                kravlon.runMatch({images, start: 0, dub, exe, limit: 10, maxRounds: rounds})
                  .then(() => done((performance.now() - t) / 1000));""", image, players, dub, exe, rounds)
            print("%-5s native %12.0f rounds/s   page %12.0f rounds/s   page/native %.2f"
                  % (name, rounds / native, rounds / page, native / page))

        # Play with the picture shown, against the same match headless.
        rounds = workloads["busy"][3]
        headless = driver.execute_async_script("""
            const [cells, rounds, done] = arguments;
            const images = Array.from({length: 15}, () => Int32Array.from(cells));
            const t = performance.now();
            kravlon.runMatch({images, start: 0, dub: true, exe: true, limit: 10, maxRounds: rounds})
              .then(() => done(rounds / ((performance.now() - t) / 1000)));""", image, rounds)
        shown = driver.execute_async_script("""
            const [cells, done] = arguments;
            const players = Array.from({length: 15}, (_, k) => ({name: 'busy' + k, cells: Int32Array.from(cells), color: 0x40 * (k + 1)}));
            kravlon.setUpMatch({players, start: 0, dub: true}).then(() => {
              document.getElementById('play').click();
              const t = performance.now();
              setTimeout(() => {
                document.getElementById('stop').click();
                setTimeout(() => {
                  const m = /after ([\\d,]+) rounds/.exec(document.getElementById('status').textContent);
                  done(Number(m[1].replace(/,/g, '')) / ((performance.now() - t) / 1000));
                }, 300);
              }, 5000);
            });""", image)
        print("busy  play with the picture %10.0f rounds/s   headless %10.0f rounds/s   shown/headless %.2f"
              % (shown, headless, shown / headless))
        print("page ready %.2f s after a reload" % ready_s)
    finally:
        browser.quit()
        server.shutdown()


if __name__ == "__main__":
    main()
