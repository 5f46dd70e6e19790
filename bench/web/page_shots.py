#!/usr/bin/python3
"""The pictures of docs/web.md beside web-arena.png, taken in headless
Chromium from the built page:

- web-editor.png: the editor holding a bomber with two slips, the pointer
  on the first underlined token and its warning shown beside it;
- web-tools.png: the tools after 3000 rounds of four examples (DUB
  allowed, set up at an even spread), the code around a cell following the
  crawler's PC, two breakpoints and the chart;
- web-phone.png: the page on a 375-pixel-wide phone, the bomber lesson set
  up and played to its end, the match shown.

    bench/web/page_shots.py [--web build-web/page] [--out docs]
"""
import argparse
import base64
import os
import subprocess
import sys
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from browserkit import Chromium, serve, wait_for  # noqa: E402

SLIPS = "% a bomber: a 0 every 7 cells, with two slips\nloop(top) CPY_VAL 0 40 ADD_VAL 7 -3 JPM top\n\n\n\n"
TOOL_PLAYERS = ["crawler", "bomber", "spawner", "guardian"]
TOOL_STARTS = "2000,22000,42000,62000"


def ready(driver, url):
    driver.get(url)
    driver.execute_script("localStorage.clear()")
    driver.refresh()
    wait_for(lambda: driver.execute_script("return document.body.dataset.ready") == "true", "the page")


def choose(driver, id_, pick):
    """Chooses the option of the select id_ whose text contains pick, as a person would."""
    ok = driver.execute_script("""
        const [id, pick] = arguments;
        const s = document.getElementById(id);
        const k = [...s.options].findIndex((o) => o.textContent.includes(pick));
        if (k < 0) return false;
        s.selectedIndex = k;
        s.dispatchEvent(new Event('change'));
        return true;""", id_, pick)
    if not ok:
        raise RuntimeError("no option %r in #%s" % (pick, id_))


def element_shot(driver, element, path, height=None):
    """Saves element's picture (all of it, also where it reaches below the
    page's visible height), cut to its top height pixels when given."""
    box = driver.execute_script("""
        const r = arguments[0].getBoundingClientRect();
        return {x: r.left + scrollX, y: r.top + scrollY, width: r.width, height: r.height};""", element)
    shot = driver.execute_cdp_cmd("Page.captureScreenshot", {
        "format": "png", "captureBeyondViewport": True, "clip": {**box, "scale": 1}})
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    if height:
        subprocess.run(["convert", path, "-crop", "x%d+0+0" % height, "+repage", path], check=True)
    print("wrote", path)


def editor(driver, url, out):
    ready(driver, url)
    driver.execute_script(
        "const s = document.getElementById('source'); s.value = arguments[0]; s.dispatchEvent(new Event('input'));", SLIPS)
    wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, ".code-layer .warned"), "the underlines")
    span = driver.find_element(By.CSS_SELECTOR, ".code-layer .warned")
    ActionChains(driver).move_to_element(span).perform()
    wait_for(lambda: driver.find_element(By.ID, "code-tip").is_displayed(), "the warning's tip")
    time.sleep(0.3)
    element_shot(driver, driver.find_element(By.ID, "editor"), os.path.join(out, "web-editor.png"), 120)


def tools(driver, url, out):
    ready(driver, url)
    el = lambda id_: driver.find_element(By.ID, id_)  # noqa: E731
    for name in TOOL_PLAYERS:
        choose(driver, "examples", name)
        el("add-player").click()
    el("opt-dub").click()
    el("opt-start").send_keys(TOOL_STARTS)
    el("setup").click()
    wait_for(lambda: not el("run-to-go").get_property("disabled"), "the match to be set up")
    choose(driver, "zoom", "2×")
    choose(driver, "code-follow", "crawler")
    choose(driver, "break-kind", "lost its last PC")
    choose(driver, "break-player", "guardian")
    el("break-add").click()
    choose(driver, "break-kind", "wrote the address")
    el("break-address").clear()
    el("break-address").send_keys("40000")
    el("break-add").click()
    wait_for(lambda: len(driver.find_elements(By.CSS_SELECTOR, "#break-list li")) == 2, "the two breakpoints")
    el("show-chart").click()
    el("run-to").clear()
    el("run-to").send_keys("3000")
    el("run-to-go").click()
    wait_for(lambda: el("status").text.startswith("Stopped after 3000 rounds"), "round 3000", 120)
    time.sleep(0.5)
    element_shot(driver, el("tools-pane"), os.path.join(out, "web-tools.png"))


def phone(driver, url, out):
    ready(driver, url)
    el = lambda id_: driver.find_element(By.ID, id_)  # noqa: E731
    go = driver.find_element(By.CSS_SELECTOR, "button[aria-label*='A bomber']")
    # The lesson's button is inside its folded section: open it with its
    # summary, as a reader does.
    summary = driver.execute_script("return arguments[0].closest('details').querySelector('summary')", go)
    driver.execute_script("arguments[0].scrollIntoView()", summary)
    summary.click()
    wait_for(lambda: go.is_displayed(), "the lesson's text")
    driver.execute_script("arguments[0].scrollIntoView()", go)
    go.click()
    wait_for(lambda: not el("play").get_property("disabled"), "the lesson's match")
    el("play").click()
    wait_for(lambda: "over" in el("status").text, "the end of the match", 120)
    time.sleep(0.5)
    driver.execute_script("document.getElementById('match-pane').scrollIntoView()")
    time.sleep(0.3)
    path = os.path.join(out, "web-phone.png")
    driver.save_screenshot(path)
    print("wrote", path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--web", default=os.path.join(ROOT, "build-web", "page"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs"))
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.web, "kravlon.wasm")):
        print("the browser arena is not built: %s has no kravlon.wasm (./run.sh web builds it)" % args.web,
              file=sys.stderr)
        return 1
    server, url = serve(args.web)
    try:
        # The page's size is set through the browser's device emulation: a
        # window of Chromium is never narrower than 500 pixels, and a
        # picture of an element holds only what the page's height shows.
        for shot, width, height, mobile in [(editor, 1100, 900, False), (tools, 1200, 1600, False),
                                            (phone, 375, 1257, True)]:
            browser = Chromium("%d,%d" % (max(width, 500), height))
            try:
                browser.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
                shot(browser.driver, url, args.out)
            finally:
                browser.quit()
    finally:
        server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
