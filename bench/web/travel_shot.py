#!/usr/bin/python3
"""Going back in the browser arena, for docs/web.md: the picture
(web-travel.png) and the times of going back and of a last write.

The picture: five examples at the starts of web-arena.png, run to round
3000, two rounds back with Step back, the pointer on a cell the crawler
wrote, its last write told under the picture; the match pane is taken.

The times (--measure): fifteen examples (the nine, cycled) set up with DUB
and run to --rounds with Run to round, then kravlon.goToRound one round
back, half-way back and to the end again, and kravlon.lastWrite for a cell
written recently and one written by nobody, each timed in the page as the
promise takes it (the worker's answer included).

    bench/web/travel_shot.py [--web build-web/page] [--out docs/web-travel.png] [--measure] [--rounds N]
"""
import argparse
import os
import sys
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from browserkit import Chromium, serve, wait_for  # noqa: E402

EXAMPLES = ["crawler", "bomber", "spawner", "replicator", "scanner"]
STARTS = "2000,17500,33000,52000,70500"
ALL = ["bomber", "crawler", "guardian", "nomad", "replicator", "scanner", "spawner", "squares", "tables"]


def set_up(driver, names, starts):
    el = lambda id_: driver.find_element(By.ID, id_)  # noqa: E731
    for name in names:
        driver.execute_script("const s = arguments[0]; s.value = arguments[1]; s.dispatchEvent(new Event('change'));",
                              el("examples"), name)
        el("add-player").click()
    el("opt-dub").click()
    if starts:
        el("opt-start").send_keys(starts)
    el("setup").click()
    wait_for(lambda: not el("run-to-go").get_property("disabled"), "the match to be set up")


def run_to(driver, rounds, seconds=600):
    el = lambda id_: driver.find_element(By.ID, id_)  # noqa: E731
    el("run-to").clear()
    el("run-to").send_keys(str(rounds))
    el("run-to-go").click()
    wait_for(lambda: driver.execute_script(
        "const s = kravlonTools.tools.travel.state; return s && !s.running && (s.rounds >= arguments[0] || s.over);",
        rounds), "round %d" % rounds, seconds)


def timed(driver, script, *args):
    """Milliseconds the page's promise of script took, and its value."""
    return driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const t0 = performance.now();
        Promise.resolve().then(() => { %s }).then((v) => done([performance.now() - t0, v]), (e) => done([-1, e.message]));""" % script,
        *args)


def picture(driver, out):
    set_up(driver, EXAMPLES, STARTS)
    run_to(driver, 3000)
    for _ in range(2):
        driver.find_element(By.ID, "step-back").click()
        time.sleep(0.3)
    # A cell of the crawler's trail, under the pointer.
    owners = driver.execute_script("return Array.from(kravlonTools.tools.arena.owners)")
    address = next(a for a in range(2400, 79999) if owners[a - 1:a + 2] == [0, 0, 0])
    canvas = driver.find_element(By.ID, "memory")
    w, h = driver.execute_script("const r = arguments[0].getBoundingClientRect(); return [r.width, r.height];", canvas)
    ActionChains(driver).move_to_element_with_offset(
        canvas, int((address % 400 + 0.5) * w / 400 - w / 2), int((address // 400 + 0.5) * h / 200 - h / 2)).perform()
    wait_for(lambda: "written in round" in driver.find_element(By.ID, "last-write-text").text, "the last write")
    time.sleep(0.3)
    driver.find_element(By.ID, "match-pane").screenshot(out)
    print("wrote", out)


def measure(driver, rounds):
    names = [ALL[k % len(ALL)] for k in range(15)]
    set_up(driver, names, "")
    t0 = time.time()
    run_to(driver, rounds, 1800)
    played = driver.execute_script("return kravlonTools.tools.travel.state.rounds")
    print("played %d rounds of 15 examples in %.1f s" % (played, time.time() - t0))
    held = driver.execute_script("return kravlonTools.tools.travel.range")
    print("the history holds %.1f MB of its %.0f MB" % (held["bytes"] / 2**20, held["budget"] / 2**20))
    for what, r in (("one round back", played - 1), ("half-way back", played // 2), ("to the end again", played)):
        ms, _ = timed(driver, "return kravlon.goToRound(arguments[0]);", r)
        print("goToRound %s (%d): %.0f ms" % (what, r, ms))
    pcs = driver.execute_script("return Array.from(kravlonTools.tools.travel.state.pcs)")
    owners = driver.execute_script("return Array.from(kravlonTools.tools.arena.owners)")
    nobody = next(a for a in range(80000) if owners[a] < 0)
    for what, a in (("the cell at a live PC", pcs[2]), ("a cell nobody owns", nobody)):
        ms, w = timed(driver, "return kravlon.lastWrite(arguments[0]);", a)
        print("lastWrite of %s (%d): %.0f ms: %s" % (what, a, ms, w["text"] if isinstance(w, dict) else w))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--web", default=os.path.join(ROOT, "build-web", "page"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "web-travel.png"))
    parser.add_argument("--measure", action="store_true")
    parser.add_argument("--rounds", type=int, default=1000000)
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.web, "kravlon.wasm")):
        print("the browser arena is not built: %s has no kravlon.wasm (./run.sh web builds it)" % args.web,
              file=sys.stderr)
        return 1
    server, url = serve(args.web)
    browser = Chromium("1400,1400", script_timeout=600)
    driver = browser.driver
    try:
        driver.get(url)
        wait_for(lambda: driver.execute_script("return document.body.dataset.ready") == "true", "the page")
        if args.measure:
            measure(driver, args.rounds)
        else:
            picture(driver, args.out)
    finally:
        browser.quit()
        server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
