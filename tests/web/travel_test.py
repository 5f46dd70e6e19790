#!/usr/bin/python3
"""Going back in the browser arena, in headless Chromium, against kravlon-run.

A match played on and then sent back to round r holds the memory
kravlon-run --rounds r dumps; played on from there it ends as a run that
never went back; the last write of a cell is the one kravlon-run
--last-write tells; Step back, Back to round and the slider work from the
keyboard and have names, and Reverse continue finds a breakpoint's stop;
a round outside the history is refused with the engine's message and
changes nothing.
"""
import argparse
import hashlib
import json
import os
import random
import struct
import subprocess
import sys
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from browserkit import PageTest, open_page, wait_for  # noqa: E402

ARGS = None
MEMORY = 80000


def random_program(rng):
    """Cells that mostly decode as instructions with small operands."""
    cells = []
    for _ in range(rng.randint(2, 30)):
        op = rng.randint(0, 19) if rng.random() < 0.9 else rng.randint(-79999, 79999)
        cells += [op, rng.randint(-40, 40), rng.randint(-40, 40)]
    return cells


class Travel(PageTest):
    TMP_PREFIX = "kv-web-travel-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        open_page(cls.driver, cls.url)
        cls.examples = {}
        for name in ("crawler", "bomber", "replicator", "spawner", "scanner"):
            with open(os.path.join(ARGS.examples, name + ".kvs"), encoding="utf-8") as f:
                cls.examples[name] = cls.driver.execute_script(
                    "return Array.from(kravlon.compile(arguments[0]).cells)", f.read())

    def call(self, script, *args):
        """An async script's answer: {ok: value} or {error: message}."""
        return self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            Promise.resolve().then(() => { %s }).then((ok) => done({ok}), (e) => done({error: e.message}));""" % script,
            *args)

    # ---- the match on show and kravlon-run's ----

    def set_up(self, images, start, dub=True, exe=True, limit=10):
        self.match = {"images": images, "start": start, "dub": dub, "exe": exe, "limit": limit}
        players = [{"name": "p%d" % k, "cells": cells, "color": 0x204080 + 0x1F0F07 * k} for k, cells in enumerate(images)]
        ok = self.call("""const [players, match] = arguments;
            return kravlon.setUpMatch({...match, players: players.map((p) => ({...p, cells: Int32Array.from(p.cells)}))});""",
                       players, {"start": start, "dub": dub, "exe": exe, "limit": limit})
        self.assertTrue(ok.get("ok"), self.el("notice").text)

    def run_to(self, rounds):
        field = self.el("run-to")
        field.clear()
        field.send_keys(str(rounds))
        self.el("run-to-go").click()
        self.wait_for(lambda: self.js("""const s = kravlonTools.tools.travel.state;
            return s.setUp && !s.running && (s.rounds >= arguments[0] || s.over);""", rounds), "the match to stop")

    def shown(self):
        """The rounds and the SHA-256 of the dump of the match on show (the digest is
        taken in the page: the dump itself is larger than a round trip should carry)."""
        r = self.call("""return kravlon.shownDump().then(async (r) => {
            const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', r.dump));
            return {rounds: r.rounds, digest: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('')}; });""")["ok"]
        return r["rounds"], r["digest"]

    def native(self, rounds, *extra):
        paths = []
        for k, cells in enumerate(self.match["images"]):
            path = os.path.join(self.tmp, "p%d.kvp" % k)
            with open(path, "wb") as f:
                f.write(struct.pack("<%di" % len(cells), *cells))
            paths.append(path)
        dump = os.path.join(self.tmp, "native.dump")
        cmd = [ARGS.run, "--start", str(self.match["start"]), "--limit", str(self.match["limit"]),
               "--rounds", str(rounds), "--dump", dump]
        cmd += ["--dub"] if self.match["dub"] else []
        cmd += [] if self.match["exe"] else ["--no-exe"]
        run = subprocess.run(cmd + list(extra) + ["--"] + paths, check=True, capture_output=True, text=True, timeout=60)
        with open(dump, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest(), run.stdout

    def go_to(self, rounds):
        return self.call("return kravlon.goToRound(arguments[0]);", rounds)

    def rounds_shown(self):
        return self.js("return document.getElementById('round-slider').value")

    # ---- the tests ----

    def test_going_back_shows_the_round_and_playing_on_ends_as_before(self):
        rng = random.Random(3232)
        matches = [
            ([self.examples["crawler"], self.examples["bomber"]], 100, True, True, 10, 1500, [0, 1, 700, 1499]),
            ([self.examples["replicator"], self.examples["spawner"], self.examples["scanner"]], 5000, True, True, 10,
             3000, [2999, 1234, 10]),
        ]
        for _ in range(3):
            images = [random_program(rng) for _ in range(rng.randint(2, 8))]
            end = rng.choice([300, 2000])
            matches.append((images, rng.randrange(MEMORY), rng.random() < 0.6, rng.random() < 0.8, rng.choice([0, 3, 10]),
                            end, sorted(rng.sample(range(end), 3), reverse=True)))
        for case, (images, start, dub, exe, limit, end, backs) in enumerate(matches):
            with self.subTest(case=case, players=len(images)):
                self.set_up(images, start, dub, exe, limit)
                self.run_to(end)
                played, _ = self.shown()
                for r in backs:
                    r = min(r, played)
                    self.assertEqual(self.go_to(r), {"ok": r})
                    rounds, dump = self.shown()
                    self.assertEqual(rounds, r)
                    self.assertEqual(dump, self.native(r)[0], "the memory after going back to round %d" % r)
                # Played on past the furthest round reached before, from a round gone back to.
                further = end + 700
                self.run_to(further)
                rounds, dump = self.shown()
                native, out = self.native(further, "--json")
                self.assertEqual(rounds, json.loads(out)["rounds"])
                self.assertEqual(dump, native, "the memory after playing on from round %d" % backs[-1])

    def test_the_last_write_is_the_one_kravlon_run_tells(self):
        self.set_up([self.examples["replicator"], self.examples["bomber"]], 2000)
        self.run_to(800)
        pcs = self.js("return Array.from(kravlonTools.tools.travel.state.pcs)")
        owners = self.js("return Array.from(kravlonTools.tools.arena.owners)")
        written = [a for a in range(0, MEMORY, 37) if owners[a] >= 0][:6]
        addresses = written + [pcs[2], 2000, 2001, 60000, 79999]
        for rounds in (800, 311):
            self.assertEqual(self.go_to(rounds), {"ok": rounds})
            _, out = self.native(rounds, "--json", *[x for a in addresses for x in ("--last-write", str(a))])
            native = json.loads(out)["last_write"]
            _, text = self.native(rounds, *[x for a in addresses for x in ("--last-write", str(a))])
            for a, want in zip(addresses, native):
                with self.subTest(rounds=rounds, address=a):
                    got = self.call("return kravlon.lastWrite(arguments[0]);", a)["ok"]
                    sentence = got.pop("text")
                    self.assertEqual(got, want)
                    self.assertIn("Cell %d: %s\n" % (a, sentence), text)
        self.assertTrue(any(w["round"] is None for w in native) and any(w["round"] for w in native), native)

        # The cell under the mouse tells its last write, with a button to that round.
        self.run_to(900)
        a = written[0]
        canvas = self.el("memory")
        rect = self.js("const r = arguments[0].getBoundingClientRect(); return [r.width, r.height];", canvas)
        x = (a % 400 + 0.5) * rect[0] / 400 - rect[0] / 2
        y = (a // 400 + 0.5) * rect[1] / 200 - rect[1] / 2
        ActionChains(self.driver).move_to_element_with_offset(canvas, int(x), int(y)).perform()
        want = self.call("return kravlon.lastWrite(arguments[0]);", a)["ok"]
        self.wait_for(lambda: self.el("last-write-text").text == "Cell %d: %s" % (a, want["text"]), "the hovered cell's write")
        if want["round"] != 900:
            self.el("last-write-go").click()
            self.wait_for(lambda: self.rounds_shown() == str(want["round"]), "the round of the write")

    def test_the_controls_work_from_the_keyboard_and_have_names(self):
        self.set_up([self.examples["crawler"], self.examples["bomber"]], 100)
        self.run_to(50)
        controls = self.driver.find_elements(By.CSS_SELECTOR, "#travel-controls button, #travel-controls input")
        self.assertEqual(len(controls), 5)
        for c in controls:
            self.assertTrue(c.accessible_name.strip(), c.get_attribute("id"))
        # Shift+F10 anywhere: a round back; the slider's arrows: a round each; Enter in the field.
        ActionChains(self.driver).key_down(Keys.SHIFT).send_keys(Keys.F10).key_up(Keys.SHIFT).perform()
        self.wait_for(lambda: self.rounds_shown() == "49", "Shift+F10 to go back a round")
        slider = self.el("round-slider")
        slider.send_keys(Keys.ARROW_LEFT, Keys.ARROW_LEFT)
        self.wait_for(lambda: self.shown()[0] == 47, "the slider to go back two rounds")
        self.assertEqual(slider.get_attribute("aria-valuetext"), "Round 47 of 50")
        field = self.el("back-to")
        field.clear()
        field.send_keys("12", Keys.ENTER)
        self.wait_for(lambda: self.shown()[0] == 12, "Enter in Back to round")
        self.assertEqual(self.shown()[1], self.native(12)[0])
        # F10 still steps forward, and the slider reaches as far as the match went.
        ActionChains(self.driver).send_keys(Keys.F10).perform()
        self.wait_for(lambda: self.shown()[0] == 13, "F10 to step")
        self.assertEqual(slider.get_attribute("max"), "50")
        # Reverse continue goes back to where a write breakpoint would have stopped: the
        # crawler at 100 writes 130 in round 10, and the stop is told as a stop is.
        self.js("const k = document.getElementById('break-kind'); k.value = 'write'; k.dispatchEvent(new Event('change'));")
        self.el("break-address").clear()
        self.el("break-address").send_keys("130")
        self.el("break-add").click()
        self.wait_for(lambda: self.driver.find_elements(By.CSS_SELECTOR, "#break-list li"), "the breakpoint")
        self.el("reverse-continue").send_keys(Keys.ENTER)
        self.wait_for(lambda: self.shown()[0] == 10, "reverse continue to round 10")
        self.assertEqual(self.el("break-hit").text, "Breakpoint 1 (Write to 130) stopped the match after 10 rounds.")
        self.assertEqual(self.shown()[1], self.native(10)[0])
        self.js("document.querySelector('#break-list button').click()")

    def test_a_round_outside_the_history_is_refused_and_changes_nothing(self):
        self.set_up([self.examples["crawler"], self.examples["bomber"]], 100)
        self.run_to(40)
        before = self.shown()
        for bad, message in ((41, "Round 41 is not in the history (rounds 0 to 40)."),
                             (-1, "A round is a whole number 0 or more."),
                             (2.5, "A round is a whole number 0 or more."),
                             ("x", "A round is a whole number 0 or more.")):
            with self.subTest(round=bad):
                self.assertEqual(self.go_to(bad), {"error": message})
                self.assertEqual(self.shown(), before)
        field = self.el("back-to")
        field.clear()
        field.send_keys("99", Keys.ENTER)
        self.wait_for(lambda: self.el("notice").text == "Back to round takes a whole number 0 to 40.", "the field's refusal")
        self.assertEqual(self.shown(), before)
        # Reverse continue without a breakpoint says there is none and stays.
        self.el("reverse-continue").click()
        self.wait_for(lambda: "No breakpoint would have stopped" in self.el("notice").text, "reverse continue's answer")
        self.assertEqual(self.shown(), before)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--run", required=True)
    parser.add_argument("--examples", required=True)
    ARGS, rest = parser.parse_known_args()
    PageTest.PAGE = ARGS.page
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
