#!/usr/bin/python3
"""The browser arena as a player's workbench, in headless Chromium.

What web_test.py checks byte for byte against the tools, this checks as a
player meets it: a refused setup changes nothing, the match on show is
always the listed players', a source file compiles from its own bytes as
kravlon-compile compiles it, what the player made survives a reload, the
keyboard plays a match, the page is readable (names, contrast, a phone's
width) and the lessons set their matches up.
"""
import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
sys.path.insert(0, HERE)
from browserkit import PageTest, wait_for  # noqa: E402
from web_test import deflate_fragment, image_bytes, inflate_fragment  # noqa: E402

ARGS = None
DIAGNOSTIC = re.compile(r"^[^:]+\.kvs:\d+:\d+: (warning|note|error): ")

# The contrast of every visible text against what is behind it, and the
# accessible name of every control, computed in the page as an accessibility
# checker computes them (WCAG 2 relative luminance; a name from aria-label,
# aria-labelledby, a label, the text or the title).
AUDIT = """
const rgb = (s) => { const m = s.match(/[\\d.]+/g); return m ? m.map(Number) : [0, 0, 0, 0]; };
const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
  .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
function background(el) {
  for (let e = el; e; e = e.parentElement) {
    const c = rgb(getComputedStyle(e).backgroundColor);
    if ((c[3] ?? 1) > 0.5) return c;
  }
  return [255, 255, 255, 1];
}
const visible = (el) => { const r = el.getBoundingClientRect(); const s = getComputedStyle(el);
  return r.width > 1 && r.height > 1 && s.visibility !== 'hidden' && s.display !== 'none' && s.opacity !== '0'; };
const low = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const el = n.parentElement;
  if (!n.textContent.trim() || !visible(el) || el.closest('[disabled], option, script')) continue;
  const f = lum(rgb(getComputedStyle(el).color)), b = lum(background(el));
  const ratio = (Math.max(f, b) + 0.05) / (Math.min(f, b) + 0.05);
  if (ratio < 4.5) low.push(`${el.id || el.tagName}: "${n.textContent.trim().slice(0, 30)}" ${ratio.toFixed(2)}:1`);
}
const nameless = [];
for (const el of document.querySelectorAll('button, input, select, textarea, [role=button]')) {
  if (el.closest('.embedded')) continue;
  const labelled = el.getAttribute('aria-labelledby');
  const name = el.getAttribute('aria-label') || (labelled && document.getElementById(labelled)?.textContent)
    || (el.id && document.querySelector(`label[for="${el.id}"]`)?.textContent) || el.closest('label')?.textContent
    || (el.tagName === 'BUTTON' && el.textContent) || el.title;
  if (!name || !name.trim()) nameless.push(el.id || el.outerHTML.slice(0, 60));
}
return {low, nameless, wide: document.documentElement.scrollWidth > document.documentElement.clientWidth};
"""


class Workbench(PageTest):
    TMP_PREFIX = "kv-workbench-"

    def setUp(self):
        self.driver.set_window_size(1400, 1000)
        self.open()

    # The players table is drawn again as a match runs: each is read in one
    # script call, so that no row found can be gone when it is read.
    def column(self, n):
        return self.driver.execute_script(
            "return [...document.querySelectorAll(arguments[0])].map((c) => c.innerText.trim())",
            "#players tbody tr td:nth-child(%d)" % n)

    def names(self):
        return self.driver.execute_script(
            "return [...document.querySelectorAll('#players tbody input:not([type])')].map((i) => i.value)")

    def enabled(self, id_):
        return not self.el(id_).get_property("disabled")

    def type_source(self, text):
        box = self.el("source")
        box.click()
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.DELETE)
        self.driver.execute_script("document.execCommand('insertText', false, arguments[0])", text)

    def choose_example(self, name, asks=False):
        """Chooses an example; asks: the page will ask first, so the choice is made after this returns."""
        self.driver.execute_script("""
            const [s, name, later] = arguments;
            const choose = () => { s.value = name; s.dispatchEvent(new Event('change')); };
            if (later) setTimeout(choose, 0); else choose();""", self.el("examples"), name, asks)

    def alert(self):
        try:
            return self.driver.switch_to.alert
        except NoAlertPresentException:
            return None

    def set_up_examples(self, names, start, dub=True):
        for name in names:
            self.choose_example(name)
            self.el("add-player").click()
        if self.el("opt-dub").is_selected() != dub:
            self.el("opt-dub").click()
        self.el("opt-start").clear()
        self.el("opt-start").send_keys(str(start))
        self.el("setup").click()
        self.wait_for(lambda: self.enabled("play"), "Play to be enabled")

    def drop_file(self, name, data):
        self.driver.execute_script("""
            const [name, b64] = arguments;
            const dt = new DataTransfer();
            dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
            document.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));""",
                                   name, base64.b64encode(data).decode())

    def press(self, key):
        """A key pressed where the focus is, as a player presses it."""
        ActionChains(self.driver).send_keys(key).perform()

    def rounds(self):
        return self.driver.execute_async_script("kravlon.shownDump().then((r) => arguments[0](r.rounds), () => arguments[0](null))")

    def pixel(self, address):
        """The picture's colour of a cell, as #rrggbb."""
        return self.driver.execute_script("""
            const a = arguments[0], c = document.getElementById('memory');
            const d = c.getContext('2d').getImageData(a % c.width, Math.floor(a / c.width), 1, 1).data;
            return '#' + [d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, '0')).join('');""", address)

    def link_payload(self):
        self.driver.execute_script("history.replaceState(null, '', location.pathname)")
        self.el("link").click()
        fragment = self.wait_for(lambda: self.driver.execute_script("return location.hash.slice(1)"), "the link")
        return json.loads(inflate_fragment(fragment))

    # ---- a refused setup, and the match on show ----

    def test_a_refused_setup_changes_nothing(self):
        img = base64.urlsafe_b64encode(image_bytes([18, 0, 3])).decode().rstrip("=")

        def link(n):
            return deflate_fragment(json.dumps({"v": 1, "start": 5, "dub": True, "exe": True, "limit": 10,
                                                "players": [{"name": "p%d" % k, "color": 255, "image": img} for k in range(n)]}))
        with self.subTest("programs that do not fit, with no match before"):
            self.drop_file("a.kvp", image_bytes([1] * 40001))
            self.drop_file("b.kvp", image_bytes([1] * 40001))
            self.wait_for(lambda: len(self.names()) == 2, "two players")
            self.el("setup").click()
            self.wait_for(lambda: "do not fit" in self.el("notice").text, "the fit message")
            self.assertEqual([self.enabled(b) for b in ("play", "step", "run-to-go", "link")], [False] * 4)
            self.assertEqual({self.pixel(a) for a in (0, 40000, 79999)}, {"#000000"})
            self.assertTrue(self.el("status").text.startswith("No match set up"), self.el("status").text)
            self.assertIsNone(self.rounds())
        for what, fragment, message in [("a link of 16 players", link(16), "Kravlon is limited to 15 players!"),
                                        ("a link of no players", link(0), "There are no players to set up!")]:
            with self.subTest(what + ", over a match played to round 1000"):
                self.open()
                self.set_up_examples(["crawler", "bomber"], 1234)
                self.el("run-to").send_keys("1000")
                self.el("run-to-go").click()
                self.wait_for(lambda: self.el("status").text.startswith("Stopped after 1000 rounds"), "round 1000")
                before = (self.names(), self.column(4), self.column(6), self.el("status").text, self.pixel(1234))
                self.driver.execute_script("location.hash = arguments[0]", fragment)
                self.wait_for(lambda: self.el("notice").text == message, "the refusal")
                self.assertEqual((self.names(), self.column(4), self.column(6), self.el("status").text, self.pixel(1234)), before)
                self.assertEqual(self.rounds(), 1000)
                self.assertTrue(self.enabled("play"))
        with self.subTest("a script's program that does not fit, over a match"):
            refused = self.driver.execute_async_script("""
                kravlon.setUpMatch({players: [{name: 'huge', cells: new Int32Array(80001).fill(1), color: 0xff00ff}], start: 0})
                  .then(arguments[0]);""")
            self.assertFalse(refused)
            self.assertEqual(self.names(), ["crawler", "bomber"])
            self.assertEqual(self.rounds(), 1000)

    def test_the_match_on_show_is_always_the_listed_players(self):
        self.set_up_examples(["crawler", "bomber", "scanner"], 1234)
        self.el("step").click()
        self.wait_for(lambda: self.rounds() == 1, "a round")
        # A name edited after Set up reaches the link; a colour recolours the picture.
        name = self.driver.find_elements(By.CSS_SELECTOR, "#players tbody input:not([type])")[1]
        name.clear()
        name.send_keys("Zoë's bomber" + Keys.TAB)
        self.assertEqual([p["name"] for p in self.link_payload()["players"]], ["crawler", "Zoë's bomber", "scanner"])
        colour = self.driver.find_elements(By.CSS_SELECTOR, "#players input[type=color]")[0]
        self.driver.execute_script("const c = arguments[0]; c.value = '#12ab34'; c.dispatchEvent(new Event('input'));", colour)
        self.wait_for(lambda: self.pixel(1234) == "#12ab34", "player 0's cells in the new colour")
        self.assertEqual(self.link_payload()["players"][0]["color"], 0x12ab34)
        # Removing a player (or adding one) ends the match: no figures under another's name.
        self.driver.find_elements(By.CSS_SELECTOR, "#players tbody button")[0].click()
        self.wait_for(lambda: self.el("status").text.startswith("No match set up"), "the match to end")
        self.assertEqual(self.names(), ["Zoë's bomber", "scanner"])
        self.assertEqual(self.column(4) + self.column(5) + self.column(6), [""] * 6)
        self.assertEqual([self.enabled(b) for b in ("play", "step", "link")], [False] * 3)
        self.el("setup").click()
        self.wait_for(lambda: self.enabled("play"), "the two to be set up")
        self.choose_example("crawler")
        self.el("add-player").click()
        self.wait_for(lambda: not self.enabled("play"), "the match to end when a player is added")
        self.assertEqual(self.column(6), ["", "", ""])

    def test_scripts_and_the_form_agree(self):
        cells = self.driver.execute_script("return Array.from(kravlon.compile('DUB 0 3').cells)")
        ok = self.driver.execute_async_script("""
            const [cells, done] = arguments;
            const players = ['left', 'right'].map((name, k) => ({name, cells: Int32Array.from(cells), color: 0x4080c0 + k}));
            // Two setups asked for at once are both answered, the later one on show.
            Promise.all([kravlon.setUpMatch({players: players.slice(0, 1), start: 9}),
                         kravlon.setUpMatch({players, positions: [100, 50000], dub: true, exe: false, limit: 3})]).then(done);""", cells)
        self.assertEqual(ok, [True, True])
        self.assertEqual(self.names(), ["left", "right"])
        self.assertEqual((self.el("opt-start").get_property("value"), self.el("opt-dub").is_selected(),
                          self.el("opt-exe").is_selected(), self.el("opt-limit").get_property("value")),
                         ("100,50000", True, False, "3"))
        # Set up from the form again, the same match starts at the same places.
        self.el("setup").click()
        self.wait_for(lambda: self.el("notice").text.startswith("Set up: the players start at 100, 50000"), "the form's setup")
        # A headless match for a script runs beside the one on show and never holds Stop up.
        self.el("play").click()
        self.wait_for(lambda: self.enabled("stop"), "the match to run")
        with open(os.path.join(ARGS.examples, "spawner.kvs")) as f:
            spawner = f.read()
        self.driver.execute_script("""
            const spawner = kravlon.compile(arguments[0]).cells;
            window.headlessDone = false;
            kravlon.runMatch({images: [spawner, spawner, spawner, spawner], start: 0, dub: true, exe: true, limit: 0,
                              maxRounds: 2000000}).then(() => { window.headlessDone = true; }, () => { window.headlessDone = true; });""", spawner)
        self.el("stop").click()
        self.wait_for(lambda: self.el("status").text.startswith("Stopped after"), "Stop")
        self.assertFalse(self.driver.execute_script("return window.headlessDone"),
                         "Stop took effect only after the headless match had ended")

    def test_values_the_fields_do_not_take_are_refused(self):
        self.choose_example("crawler")
        self.el("add-player").click()
        cases = [
            ("an empty limit", "", "5", "The illegal limit takes 0..255, not ''."),
            ("a word for the limit", "ten", "5", "The illegal limit takes 0..255, not 'ten'."),
            ("a seed over 2^64-1", "10", "seed:18446744073709551616",
             "A seed is a whole number 0..18446744073709551615, not 18446744073709551616."),
        ]
        for what, limit, start, message in cases:
            with self.subTest(what):
                self.el("opt-limit").clear()
                self.el("opt-limit").send_keys(limit)
                self.el("opt-start").clear()
                self.el("opt-start").send_keys(start)
                self.el("setup").click()
                self.wait_for(lambda: self.el("notice").text == message, "the refusal")
                self.assertFalse(self.enabled("play"))
        with self.subTest("the largest seed, as kravlon-run --seed draws it"):
            self.el("opt-limit").clear()
            self.el("opt-limit").send_keys("10")
            self.el("opt-start").clear()
            self.el("opt-start").send_keys("seed:18446744073709551615")
            self.el("setup").click()
            self.wait_for(lambda: self.enabled("play"), "the setup")
            shutil.copy(os.path.join(ARGS.examples, "crawler.kvs"), self.tmp)
            subprocess.run([ARGS.compile, "-q", "crawler.kvs"], cwd=self.tmp, check=True, timeout=30, capture_output=True)
            native = json.loads(subprocess.run([ARGS.run, "--seed", "18446744073709551615", "--rounds", "0", "--json",
                                                os.path.join(self.tmp, "crawler.kvp")],
                                               capture_output=True, text=True, check=True, timeout=30).stdout)
            self.assertEqual(self.column(6), [str(native["positions"][0])])
        with self.subTest("a link whose players list holds null"):
            self.open(deflate_fragment(json.dumps({"v": 1, "start": 5, "dub": False, "exe": True, "limit": 10, "players": [None]})),
                      fresh=False)
            self.wait_for(lambda: self.el("notice").text, "the message")
            self.assertEqual(self.el("notice").text, "This link does not hold a match: a player in it is damaged.")
        with self.subTest("Add as player refuses a program the memory cannot hold, as Open... does"):
            self.el("source-name").clear()
            self.el("source-name").send_keys("huge")
            self.type_source("NOP " * 80001)
            self.el("compile").click()
            self.el("add-player").click()
            self.assertEqual(self.el("notice").text, '"huge" has 80001 cells, more than the 80000 the memory holds.')
            self.assertEqual(len(self.names()), 1)

    # ---- the editor ----

    def test_an_opened_source_compiles_from_its_own_bytes(self):
        # What a click on the first warning selects in the editor, where the case says.
        cases = [
            ("a lone CR", b"NOP\rJMP 3\n", None),
            ("CR LF line ends", b"JMP 3\r\nNOP x\r\n", "x"),
            ("a UTF-8 byte order mark", b"\xef\xbb\xbfDUB 0 3\n", "\ufeffDUB"),
            ("Latin-1 bytes", b"% caf\xe9\nCPY_VAL 1 caf\xe9 NOP\n", "caf\u00e9"),
            ("UTF-8 beyond ASCII", "% Zoë\nJMP(zoë) zoë ünknown\n".encode(), "ünknown"),
        ]
        for what, data, selected in cases:
            with self.subTest(what):
                path = os.path.join(self.tmp, "s.kvs")
                with open(path, "wb") as f:
                    f.write(data)
                run = subprocess.run([ARGS.compile, "s.kvs"], cwd=self.tmp, capture_output=True, timeout=30)
                with open(os.path.join(self.tmp, "s.kvp"), "rb") as f:
                    native_cells = list(memoryview(f.read()).cast("i"))
                native_lines = [l for l in run.stderr.decode("utf-8", "replace").splitlines() if DIAGNOSTIC.match(l)]
                self.el("open-file").send_keys(path)
                self.wait_for(lambda: self.el("source-name").get_property("value") == "s" and
                              self.driver.execute_script("return kravlon.compiledProgram() !== null"), "the compile")
                page = self.driver.execute_script("return Array.from(kravlon.compiledProgram().cells)")
                self.assertEqual(page, native_cells)
                self.assertEqual([b.text for b in self.driver.find_elements(By.CSS_SELECTOR, "#warnings button")], native_lines)
                if selected:
                    self.driver.find_element(By.CSS_SELECTOR, "#warnings button").click()
                    self.assertEqual(self.driver.execute_script(
                        "const s = document.getElementById('source'); return s.value.slice(s.selectionStart, s.selectionEnd)"), selected)
                self.type_source("")  # the next file replaces an empty editor without asking
        with self.subTest("once edited, the text is the compiler's input"):
            with open(os.path.join(self.tmp, "s.kvs"), "wb") as f:
                f.write(b"NOP\rJMP 3")
            self.el("open-file").send_keys(os.path.join(self.tmp, "s.kvs"))
            self.wait_for(lambda: self.driver.execute_script("return kravlon.compiledProgram()?.cells.length") == 2, "the file")
            self.el("source").send_keys(" ")
            self.el("compile").click()
            self.assertEqual(self.driver.execute_script("return Array.from(kravlon.compiledProgram().cells)"), [1, 14, 3])

    def test_work_survives_a_reload_and_an_example_asks_first(self):
        self.type_source("JMP 0 % mine\n")
        self.el("source-name").clear()
        self.el("source-name").send_keys("mine" + Keys.TAB)
        self.el("compile").click()
        self.el("add-player").click()
        self.drop_file("sitter.kvp", image_bytes([14, 0]))
        self.wait_for(lambda: len(self.names()) == 2, "two players")
        self.el("opt-dub").click()
        self.el("opt-limit").clear()
        self.el("opt-limit").send_keys("7" + Keys.TAB)
        self.el("opt-start").send_keys("100,200" + Keys.TAB)
        self.driver.execute_script("dispatchEvent(new Event('pagehide'))")
        self.open(fresh=False)
        self.assertEqual(self.el("source").get_property("value"), "JMP 0 % mine\n")
        self.assertEqual(self.el("source-name").get_property("value"), "mine")
        self.assertEqual(self.names(), ["mine", "sitter"])
        self.assertEqual((self.el("opt-dub").is_selected(), self.el("opt-limit").get_property("value"),
                          self.el("opt-start").get_property("value")), (True, "7", "100,200"))
        self.el("setup").click()
        self.wait_for(lambda: self.enabled("play"), "the kept players to set up")
        # A match another page shows in a frame ("&arena") leaves the player's work alone.
        img = base64.urlsafe_b64encode(image_bytes([14, 0])).decode().rstrip("=")
        self.open(deflate_fragment(json.dumps({"v": 1, "start": 5, "dub": False, "exe": True, "limit": 10,
                                               "players": [{"name": "framed", "color": 255, "image": img}]})) + "&arena",
                  fresh=False)
        self.wait_for(lambda: self.names() == ["framed"], "the framed match")
        self.open(fresh=False)
        self.assertEqual(self.names(), ["mine", "sitter"])

        # An example asks before it replaces the player's text; Ctrl+Z brings the text back.
        self.choose_example("bomber", asks=True)
        self.wait_for(self.alert, "the question").dismiss()
        self.assertEqual(self.el("source").get_property("value"), "JMP 0 % mine\n")
        self.choose_example("bomber", asks=True)
        self.wait_for(self.alert, "the question").accept()
        self.assertTrue(self.el("source").get_property("value").startswith("% bomber.kvs"))
        self.el("source").send_keys(Keys.CONTROL, "z")
        self.assertEqual(self.el("source").get_property("value"), "JMP 0 % mine\n")
        # Text the page put there itself is replaced without a question.
        self.type_source("")
        self.choose_example("crawler")
        self.choose_example("bomber")
        self.assertIsNone(self.alert())

        for what, stored in [("not JSON", "{broken"), ("another version", '{"v": 99, "source": "x"}'),
                             ("fields of the wrong kinds", '{"v": 1, "source": 5, "players": "many", "dub": "yes"}'),
                             ("a player that is no player", '{"v": 1, "players": [null, {"name": 3}, {"name": "a", "color": 1, "image": "!!"}]}')]:
            with self.subTest("a broken stored value is passed over", what=what):
                self.store(stored)
                self.open(fresh=False)
                self.assertEqual(self.el("notice").text, "")
                self.assertEqual(self.names(), [])
                self.assertFalse(self.el("opt-dub").is_selected())

    # ---- keys, names, contrast, width ----

    def test_the_keyboard_plays_a_match(self):
        # Tab reaches every control, Open... included.
        reached = []
        self.driver.execute_script("document.getElementById('to-lessons').focus()")
        for _ in range(40):
            self.press(Keys.TAB)
            reached.append(self.driver.switch_to.active_element.get_attribute("id"))
        for control in ("open-file", "source-name", "source", "compile", "opt-dub", "opt-limit", "opt-start", "setup", "run-to", "speed"):
            self.assertIn(control, reached)
        self.set_up_examples(["crawler", "bomber"], 1234)
        # At 1000 rounds a second the match lasts long enough to be stopped by hand.
        self.driver.execute_script("const s = arguments[0]; s.value = '3'; s.dispatchEvent(new Event('input'));", self.el("speed"))
        self.assertEqual(self.el("speed-text").text, "1000 rounds per second")
        self.press(Keys.F10)
        self.wait_for(lambda: self.rounds() == 1, "F10 to step a round")
        self.press(Keys.F8)
        self.wait_for(lambda: self.enabled("stop"), "F8 to play")
        self.assertEqual(self.el("announce").text, "")  # nothing is read out while it runs
        self.press(Keys.ESCAPE)
        self.wait_for(lambda: self.el("status").text.startswith("Stopped after"), "Escape to stop")
        self.wait_for(lambda: self.driver.execute_script("return document.getElementById('announce').textContent")
                      == self.el("status").text, "the stop to be read out")
        played = self.rounds()
        self.el("run-to").send_keys(str(played + 50))
        self.press(Keys.F9)
        self.wait_for(lambda: self.el("status").text.startswith("Stopped after %d rounds" % (played + 50)), "F9 to run")
        live = self.driver.execute_script("""
            return [...document.querySelectorAll('[aria-live]')].filter((e) => e.getAttribute('aria-live') !== 'off').map((e) => e.id);""")
        # Besides these, only lines that speak on an event of their own: the
        # warning under the editor's caret and the tools' followed PC lost.
        self.assertEqual(sorted(live), ["announce", "code-caret-note", "code-note", "compile-status", "notice"])

    def test_the_page_is_readable_from_a_phone_to_a_wide_screen(self):
        # A match that ended, its winner drawn in a pale colour: the name stands on a swatch.
        ok = self.driver.execute_async_script("""
            const crawler = kravlon.compile('DUB 0 3').cells, sitter = kravlon.compile('JMP 0').cells;
            kravlon.setUpMatch({players: [{name: 'pale', cells: crawler, color: 0xffffe0},
                                          {name: 'idle', cells: new Int32Array([0]), color: 0x202020}],
                                start: 10, dub: true}).then(arguments[0]);""")
        self.assertTrue(ok)
        self.el("play").click()
        self.wait_for(lambda: self.el("status").text.startswith("Match over"), "the end")
        for width in (375, 1440):
            with self.subTest(width=width):
                self.driver.set_window_size(width, 1000)
                self.wait_for(lambda: self.driver.execute_script("return innerWidth") <= width, "the window's width")
                result = self.driver.execute_script(AUDIT)
                self.assertEqual(result["low"], [])
                self.assertEqual(result["nameless"], [])
                self.assertFalse(result["wide"], "the page scrolls sideways at %d pixels" % width)
                if ARGS.shots:
                    os.makedirs(ARGS.shots, exist_ok=True)
                    self.driver.save_screenshot(os.path.join(ARGS.shots, "web-%d.png" % width))

    # ---- lessons ----

    def test_the_lessons_set_their_matches_up(self):
        self.assertIn("Lessons", self.el("welcome").text)
        self.el("to-lessons").click()
        self.assertEqual(self.driver.switch_to.active_element.tag_name, "summary")
        # The first view's program needs DUB, which is off: the page says so before Play.
        self.el("compile").click()
        self.assertIn("uses DUB, which this match does not allow", self.el("compile-status").text)
        self.el("add-player").click()
        self.el("setup").click()
        self.wait_for(lambda: "uses DUB, which this match does not allow" in self.el("notice").text, "the DUB warning")
        buttons = self.driver.find_elements(By.CSS_SELECTOR, "#lesson-list button")
        self.assertEqual(len(buttons), 5)
        expected = [(["sitter"], False, True, "10"), (["crawler"], True, True, "10"), (["bomber", "crawler"], True, True, "10"),
                    (["replicator", "bomber"], True, True, "10"), (["spawner", "bomber"], False, False, "3")]
        for k, (names, dub, exe, limit) in enumerate(expected):
            with self.subTest(lesson=k + 1):
                self.driver.execute_script("arguments[0].closest('details').open = true; arguments[0].scrollIntoView()", buttons[k])
                buttons[k].click()
                if self.alert():
                    self.alert().accept()
                self.wait_for(lambda: self.names() == names and self.enabled("play"), "the lesson's match")
                self.assertEqual((self.el("opt-dub").is_selected(), self.el("opt-exe").is_selected(),
                                  self.el("opt-limit").get_property("value")), (dub, exe, limit))
                self.assertEqual(self.el("source-name").get_property("value"), names[0])
        self.assertIn("spawner uses EXE, which this match does not allow", self.el("notice").text)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--run", required=True)
    parser.add_argument("--compile", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--shots", help="a folder for the screenshots at 375 and 1440 pixels")
    ARGS, rest = parser.parse_known_args()
    PageTest.PAGE = ARGS.page
    if not os.path.exists(os.path.join(ARGS.page, "kravlon.wasm")):
        print("The browser arena is not built: %s has no kravlon.wasm (./test.sh builds it)" % ARGS.page, file=sys.stderr)
        return 1
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
