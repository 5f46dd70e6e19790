#!/usr/bin/python3
"""The picture of the browser arena for docs/web.md (web-arena.png), taken
in headless Chromium: five examples added from the page's example list,
DUB allowed, set up at the starts 2000,17500,33000,52000,70500 (an even
spread), run to round 3000, the last one chosen shown in the editor.

    bench/web/screenshot.py [--web build-web/page] [--out docs/web-arena.png]
"""
import argparse
import os
import sys
import time

from selenium.webdriver.common.by import By

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from browserkit import Chromium, serve, wait_for  # noqa: E402

EXAMPLES = ["crawler", "bomber", "spawner", "replicator", "scanner"]
STARTS = "2000,17500,33000,52000,70500"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--web", default=os.path.join(ROOT, "build-web", "page"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "web-arena.png"))
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.web, "kravlon.wasm")):
        print("the browser arena is not built: %s has no kravlon.wasm (./run.sh web builds it)" % args.web,
              file=sys.stderr)
        return 1

    server, url = serve(args.web)
    browser = Chromium("1400,900")
    driver = browser.driver
    try:
        driver.get(url)
        wait_for(lambda: driver.execute_script("return document.body.dataset.ready") == "true", "the page")
        el = lambda id_: driver.find_element(By.ID, id_)  # noqa: E731
        for name in EXAMPLES:
            driver.execute_script("const s = arguments[0]; s.value = arguments[1]; s.dispatchEvent(new Event('change'));",
                                  el("examples"), name)
            el("add-player").click()
        el("opt-dub").click()
        el("opt-start").send_keys(STARTS)
        el("setup").click()
        wait_for(lambda: not el("run-to-go").get_property("disabled"), "the match to be set up")
        el("run-to").clear()
        el("run-to").send_keys("3000")
        el("run-to-go").click()
        wait_for(lambda: el("status").text.startswith("Stopped after 3000 rounds"), "round 3000", 120)
        time.sleep(0.5)
        driver.save_screenshot(args.out)
        print("wrote", args.out)
    finally:
        browser.quit()
        server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
