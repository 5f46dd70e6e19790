#!/usr/bin/python3
"""Screenshots of the hill's pages for docs/: the standings, a program's
page and a match being watched, taken in headless Chromium.

    bench/hill/screenshots.py [--bin build/bin] [--web build-web/page] [--out docs]

The hill starts on a fresh database with the nine examples put on it by
--add and one submission from a player, so that the pages show a hill as a
club sees it after a first evening.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

from selenium.webdriver.common.by import By

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "hill_clients"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from browserkit import Chromium, wait_for  # noqa: E402
from hillkit import Hill, tiny  # noqa: E402

ENTRY = """% Leapfrog: copies itself 3 cells on and follows the copy,
% so that it never stays where a bomb can find it.
DUB 0 3
"""


def shoot(driver, path, height=None):
    if height:
        driver.set_window_size(1100, height)
    time.sleep(0.3)
    driver.save_screenshot(path)
    print("wrote", path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--web", default=os.path.join(ROOT, "build-web", "page"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs"))
    args = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="kv-hill-shots-")
    examples = sorted(os.path.join(ROOT, "examples", f) for f in os.listdir(os.path.join(ROOT, "examples"))
                      if f.endswith(".kvs"))
    hill = Hill(os.path.join(args.bin, "kravlon-hill"), os.path.join(tmp, "hill.db"), args.web,
                tiny(size=20, matches=20, max_rounds=80000), ["--add"] + examples, threads=os.cpu_count()).start()
    browser = Chromium("1100,800")
    driver = browser.driver
    try:
        hill.wait_idle(timeout=600)
        pid = hill.submit_ok("leapfrog", "Grace", ENTRY)["id"]
        hill.wait_state(pid, {"ranked", "off"})
        base = hill.url.rstrip("/")

        driver.get(base + "/")
        shoot(driver, os.path.join(args.out, "hill-standings.png"), 700)

        driver.get(base + "/programs/%d" % pid)
        shoot(driver, os.path.join(args.out, "hill-program.png"), 1000)

        listing = hill.get_json("/api/programs/%d/matches" % pid)
        items = listing["matches"] if isinstance(listing, dict) else listing
        ids = [m["id"] if isinstance(m, dict) else m for m in items]
        # A long match between two programs that both grow makes the liveliest picture.
        mid = max(ids[:40], key=lambda m: hill.get_json("/api/matches/%d" % m)["rounds"])
        driver.get(base + "/matches/%d" % mid)
        driver.switch_to.frame(driver.find_element(By.ID, "arena"))
        wait_for(lambda: driver.execute_script("return document.body.dataset.ready") == "true", "the arena", 60)
        play = driver.find_element(By.ID, "play")
        wait_for(lambda: not play.get_property("disabled"), "Play", 60)
        # Part-way into the match: the link filled the stored end in.
        driver.find_element(By.ID, "run-to").clear()
        driver.find_element(By.ID, "run-to").send_keys("3000")
        driver.find_element(By.ID, "run-to-go").click()
        wait_for(lambda: "3,000" in driver.find_element(By.ID, "status").text or "3000" in driver.find_element(By.ID, "status").text
                 or "over" in driver.find_element(By.ID, "status").text, "round 3000", 60)
        driver.switch_to.default_content()
        shoot(driver, os.path.join(args.out, "hill-match.png"), 1100)
    finally:
        browser.quit()
        hill.stop(timeout=60)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
