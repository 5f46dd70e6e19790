#!/usr/bin/python3
"""kravlon-hill in headless Chromium, as a player uses it: the standings,
the submit page, waiting for the program to be ranked, and one of its
matches played in the embedded arena to the outcome the hill stored.

Chromium and chromedriver are Debian's, driven with python3-selenium; the
hill starts on a fresh database with the examples put on it by --add.
"""
import argparse
import os
import re
import shutil
import sys
import tempfile
import unittest

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
import hillkit  # noqa: E402
from browserkit import Chromium, wait_for  # noqa: E402
from hillkit import Hill, tiny  # noqa: E402

ARGS = None
SUBMITTED = """% A crawler: every step copies this instruction 3 cells on and follows the copy
DUB 0 3
"""


def rounds_in(text):
    m = re.search(r"after ([\d,]+) rounds?", text)
    return int(m.group(1).replace(",", "")) if m else None


class Browser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when setUpClass fails half-way, where
        # tearDownClass would not: no folder or server outlives the test.
        cls.tmp = tempfile.mkdtemp(prefix="kv-hill-browser-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        add = [os.path.join(ARGS.examples, n + ".kvs") for n in ("bomber", "crawler", "spawner", "guardian")]
        cls.hill = Hill(ARGS.hill, os.path.join(cls.tmp, "hill.db"), ARGS.web, tiny(size=8, matches=4, max_rounds=20000),
                        ["--add"] + add)
        cls.addClassCleanup(cls.hill.kill)
        cls.hill.start()
        cls.hill.wait_idle()
        cls.browser = Chromium()
        cls.driver = cls.browser.driver

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        status = cls.hill.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)
        if status != 0:
            raise AssertionError("kravlon-hill exited with %s on SIGTERM" % status)

    def open(self, path):
        self.driver.get(self.hill.url.rstrip("/") + path)

    def el(self, id_):
        return self.driver.find_element(By.ID, id_)

    def wait_for(self, condition, what, seconds=60):
        return wait_for(condition, what, seconds, fail=self.fail)

    def test_a_player_submits_waits_for_the_rank_and_watches_a_match(self):
        # The standings, as the API has them.
        self.open("/")
        api = self.hill.get_json("/api/standings")["standings"]
        self.assertEqual(len(api), 4, "the four programs given with --add")
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#standings tbody tr")
        self.assertEqual([r.find_elements(By.TAG_NAME, "td")[1].text for r in rows], [s["name"] for s in api])
        self.assertEqual({s["author"] for s in api}, {"kravlon"})

        # The submit page, filled in and sent as a player would.
        self.open("/submit")
        self.driver.find_element(By.NAME, "name").send_keys("bomb trail")
        self.driver.find_element(By.NAME, "author").send_keys("Grace <g@example.org>")
        self.driver.execute_script("arguments[0].value = arguments[1];", self.driver.find_element(By.NAME, "source"),
                                   SUBMITTED)
        buttons = self.driver.find_elements(By.CSS_SELECTOR, "form[action='/submit'] button, form[action='/submit'] [type=submit]")
        self.assertTrue(buttons, "the submit page has no button to send the form")
        buttons[0].click()
        result = self.wait_for(lambda: self.driver.find_elements(By.ID, "result"), "the result of the submission")[0]
        pid = int(re.search(r"(\d+)", self.driver.execute_script(
            "return document.querySelector('#result a[href^=\"/programs/\"]')?.getAttribute('href') ?? arguments[0]",
            result.text)).group(1))
        program = self.hill.wait_state(pid, {"ranked", "off"})
        # A browser sends a textarea's lines ended by CR LF, whatever was typed.
        self.assertEqual((program["name"], program["author"], program["source"].replace("\r\n", "\n")),
                         ("bomb trail", "Grace <g@example.org>", SUBMITTED))

        # Its page, then a match of its own that ended before the cap if there is one.
        self.open("/programs/%d" % pid)
        self.assertEqual(self.el("source").text.strip(), SUBMITTED.strip())
        links = [a.get_attribute("href") for a in self.driver.find_elements(By.CSS_SELECTOR, "#matches a[href*='/matches/']")]
        self.assertEqual(len(links), program["matches"])
        stored = {}
        for href in links:
            mid = int(re.search(r"/matches/(\d+)", href).group(1))
            stored[mid] = self.hill.get_json("/api/matches/%d" % mid)
        ended = [mid for mid, m in stored.items() if m["rounds"] < m["max_rounds"]]
        mid = (ended or sorted(stored))[0]
        match = stored[mid]
        self.open("/matches/%d" % mid)
        outcome = self.el("outcome").text
        self.assertIn(str(match["rounds"]), outcome.replace(",", ""))

        # The arena in its frame: set up with this match, ready to Play.
        self.driver.switch_to.frame(self.el("arena"))
        try:
            self.wait_for(lambda: self.driver.execute_script("return document.body.dataset.ready") == "true", "the arena")
            play = self.wait_for(lambda: (lambda b: b if not b.get_property("disabled") else None)(self.el("play")),
                                 "Play to be enabled")
            if match["rounds"] < match["max_rounds"]:
                play.click()
                status = self.wait_for(lambda: re.match(r"Match over after", self.el("status").text) and self.el("status").text,
                                       "the end of the match", 120)
            else:
                # A match that reached the cap is played to the cap: the arena has none of its own.
                # The link fills Run to round in with the stored end.
                self.assertEqual(self.el("run-to").get_property("value"), str(match["rounds"]))
                self.el("run-to-go").click()
                status = self.wait_for(lambda: (rounds_in(self.el("status").text) == match["rounds"]
                                                and "Running" not in self.el("status").text and self.el("status").text),
                                       "the stored round cap", 120)
            self.assertEqual(rounds_in(status), match["rounds"], status)
            live = [int(c.text) for c in self.driver.find_elements(By.CSS_SELECTOR, "#players tbody tr td:nth-child(5)")]
            self.assertEqual(live, match["live_pcs"])
            names = [r.find_element(By.TAG_NAME, "input").get_property("value")
                     for r in self.driver.find_elements(By.CSS_SELECTOR, "#players tbody tr")]
            self.assertEqual(names, [p["name"] for p in match["players"]])
            print("match %d of %s played in the arena: %s" % (mid, [p["name"] for p in match["players"]], status))
        finally:
            self.driver.switch_to.default_content()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--hill", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--web", default=None)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
