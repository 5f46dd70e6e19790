#!/usr/bin/python3
"""The browser arena's editor and workbench in headless Chromium.

The editor's colours are the compiler's own pieces of the source and its
underlines carry kravlon-compile's warnings; the picture marks the live PCs
and zooms; hovering a cell decodes and explains it; the code around a cell
follows a PC; breakpoints stop the match where the engine says, at the
round kravlon-run reaches the same memory; the chart holds the engine's
samples and nothing beyond them.
"""
import argparse
import base64
import os
import subprocess
import sys
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from browserkit import PageTest, wait_for  # noqa: E402

ARGS = None

# Every kind of piece: mnemonics (also in lower case), numbers in several
# forms, a label defined on a mnemonic's cell and referenced, words that
# are no piece, a "~", a tab, a character beyond ASCII and comments.
EVERY_KIND = ("loop(top) jmp top % back\n"
              "12 x1F xab -3\tword CPY_VAL(b)junk b\n"
              "caf\u00e9 NOP~~DUB % \u00e9t\u00e9\n"
              "%only a comment\n")
EVERY_KIND_PIECES = [
    ("(top)", "label"), ("jmp", "mnemonic"), ("top", "reference"), ("% back", "comment"),
    ("12", "number"), ("x1F", "number"), ("-3", "number"), ("CPY_VAL", "mnemonic"), ("(b)", "label"),
    ("b", "reference"), ("NOP", "mnemonic"), ("DUB", "mnemonic"), ("% \u00e9t\u00e9", "comment"),
    ("%only a comment", "comment"),
]


class Tools(PageTest):
    TMP_PREFIX = "kv-web-tools-"

    def setUp(self):
        # A first visit: no stored run-to field or players of an earlier case.
        self.open()

    def type_source(self, text):
        self.js("const s = document.getElementById('source'); s.value = arguments[0]; s.dispatchEvent(new Event('input'));", text)
        self.wait_for(lambda: self.js("return document.querySelector('.code-layer').textContent") == text + "\n",
                      "the coloured layer to show the source")

    def pieces(self):
        """The layer's coloured runs as (text, kind), joined where one piece spans several runs."""
        return self.js("""
            const out = [];
            let last = null;
            for (const s of document.querySelectorAll('.code-layer span')) {
              const kind = [...s.classList].find((c) => c.startsWith('tok-'));
              if (!kind) { last = null; continue; }
              const k = kind.slice(4);
              if (last && last.kind === k && last.node.nextSibling === s) { last.text += s.textContent; }
              else { last = {text: s.textContent, kind: k}; out.push(last); }
              last.node = s;
            }
            return out.map((p) => [p.text, p.kind]);""")

    def compile_native(self, text):
        """kravlon-compile's diagnostics of text: [(line, column, severity, message)]."""
        path = os.path.join(self.tmp, "w.kvs")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        run = subprocess.run([ARGS.compile, "w.kvs"], cwd=self.tmp, capture_output=True, text=True, timeout=30)
        out = []
        for line in run.stderr.splitlines():
            _, ln, col, rest = line.split(":", 3)
            severity, message = rest.strip().split(": ", 1)
            out.append((int(ln), int(col), severity, message))
        return out

    def set_up(self, programs, **match):
        """Compiles the sources and sets them up as a match: {name: source}."""
        players = []
        for k, (name, text) in enumerate(programs.items()):
            cells = self.js("return Array.from(kravlon.compile(arguments[0]).cells)", text)
            players.append({"name": name, "cells": cells, "color": [0xE0303A, 0x30B040, 0x3070E0][k]})
        ok = self.driver.execute_async_script("""
            const [players, match, done] = arguments;
            kravlon.setUpMatch({...match, players: players.map((p) => ({...p, cells: Int32Array.from(p.cells)}))}).then(done);""",
            players, match)
        self.assertTrue(ok, self.el("notice").text)

    def rounds(self):
        return self.js("return document.querySelector('#status').textContent")

    def wait_stopped(self):
        self.wait_for(lambda: not self.el("play").get_property("disabled") or "over" in self.rounds(), "the match to stop")

    def native_dump(self, programs, start, rounds, limit, dub=True):
        paths = []
        for k, text in enumerate(programs.values()):
            path = os.path.join(self.tmp, "p%d.kvs" % k)
            with open(path, "w") as f:
                f.write(text)
            subprocess.run([ARGS.compile, "-q", path], check=True, timeout=30)
            paths.append(path[:-4] + ".kvp")
        dump = os.path.join(self.tmp, "native.dump")
        cmd = [ARGS.run, "--start", str(start), "--rounds", str(rounds), "--limit", str(limit), "--dump", dump]
        cmd += ["--dub"] if dub else []
        subprocess.run(cmd + ["--"] + paths, check=True, capture_output=True, timeout=60)
        with open(dump, "rb") as f:
            return f.read()

    def shown_dump(self):
        result = self.driver.execute_async_script("""
            const done = arguments[0];
            kravlon.shownDump().then((r) => { let s = ''; for (const b of r.dump) s += String.fromCharCode(b);
                                              done({rounds: r.rounds, dump: btoa(s)}); });""")
        return result["rounds"], base64.b64decode(result["dump"])

    # ---- the editor ----

    def test_the_colours_are_the_compilers_pieces(self):
        self.type_source(EVERY_KIND)
        self.assertEqual([tuple(p) for p in self.pieces()], EVERY_KIND_PIECES)
        # The layer holds the text area's text exactly, so that each colour lies under its characters.
        self.assertEqual(self.js("return document.querySelector('.code-layer').textContent"),
                         self.js("return document.getElementById('source').value") + "\n")
        # Scrolled to the end of a long source, the lines in view are drawn with their own pieces.
        self.js("""const s = document.getElementById('source'); s.value = arguments[0].repeat(500);
                   s.dispatchEvent(new Event('input')); s.scrollTop = s.scrollHeight;""", EVERY_KIND)
        self.wait_for(lambda: self.js("return document.querySelector('.code-layer').textContent.endsWith(arguments[0] + '\\n')",
                                      EVERY_KIND), "the last lines in the layer")
        self.assertEqual([tuple(p) for p in self.pieces()][-len(EVERY_KIND_PIECES):], EVERY_KIND_PIECES)

    def test_a_warned_token_carries_kravlon_compiles_warning(self):
        text = "JPM 5 12x\nxab NOP(a)\n   a~~b\n"
        native = self.compile_native(text)
        self.assertGreaterEqual(len(native), 4)
        self.type_source(text)
        lines = text.split("\n")
        warned = """
            const groups = new Map();
            for (const s of document.querySelectorAll('.code-layer .warned')) {
              const k = s.dataset.warning;
              groups.set(k, (groups.get(k) ?? '') + s.textContent);
            }
            return [...groups.entries()].map(([k, t]) => [t, kravlonTools.colours.view.diagnostics[k].message]);"""
        # The underlines come with the compile after a pause in typing.
        shown = self.wait_for(lambda: len(self.js(warned)) == len(native) and self.js(warned), "the underlines")
        expected = []
        for line, column, _, message in native:
            token = lines[line - 1][column - 1:].split(" ")[0]
            expected.append([token or lines[line - 1][column - 1], message])
        # An empty token ("~~") underlines the character it stands at.
        expected = [[t.split("~")[0] or "~", m] for t, m in expected]
        self.assertEqual(sorted(shown), sorted(expected))
        # Pointing at the first warned token shows its warning beside it.
        span = self.driver.find_element(By.CSS_SELECTOR, ".code-layer .warned")
        ActionChains(self.driver).move_to_element(span).perform()
        tip = self.el("code-tip")
        self.wait_for(lambda: tip.is_displayed(), "the warning's tip")
        self.assertEqual(tip.text, "warning: " + native[0][3])

    # ---- the picture ----

    def test_hover_decodes_and_explains_the_cell(self):
        self.set_up({"writer": "CPY_VAL 7 5"}, start=100)
        for address, shown in [
                (100, "Address 100, value 3, owner writer: CPY_VAL 7 5 (cell 105 := 7; next 103)"),
                (5000, "Address 5000, value 0, owner nobody: ? 0 (illegal: a PC here stays, and dies at the illegal limit)")]:
            with self.subTest(address=address):
                # The pointer at the middle of the cell's pixel, whatever the picture's scale.
                self.js("""const [a] = arguments, c = document.getElementById('memory'), r = c.getBoundingClientRect();
                    const s = r.width / 400;
                    c.dispatchEvent(new MouseEvent('mousemove', {bubbles: true,
                      clientX: r.left + ((a % 400) + 0.5) * s, clientY: r.top + (Math.floor(a / 400) + 0.5) * s}));""", address)
                self.wait_for(lambda: self.el("hover").text == shown, "the hover line for %d (%r)" % (address, self.el("hover").text))

    def test_pc_markers_follow_the_zoom(self):
        self.set_up({"crawler": "DUB 0 3"}, start=40210, dub=True)
        marked = """
            const [address, zoom] = arguments;
            const layer = document.querySelector('.pc-layer');
            const ratio = layer.width / layer.clientWidth, s = layer.clientWidth / 400;
            const x = Math.floor(((address % 400) + 0.5) * s * ratio), y = Math.floor((Math.floor(address / 400) + 0.5) * s * ratio);
            const r = Math.max(3, s * 0.9) * ratio;
            const ctx = layer.getContext('2d');
            const at = (dx, dy) => ctx.getImageData(x + dx, y + dy, 1, 1).data[3];
            return [at(Math.round(r), 0), at(-Math.round(r), 0), at(0, 0)];"""
        for zoom in ["0", "4"]:
            with self.subTest(zoom=zoom):
                self.js("const z = document.getElementById('zoom'); z.value = arguments[0]; z.dispatchEvent(new Event('change'));", zoom)
                if zoom == "4":
                    self.assertEqual(self.js("return document.getElementById('memory').clientWidth"), 1600)
                self.wait_for(lambda: self.js(marked, 40210, zoom)[:2] != [0, 0], "a ring around the PC")
                ring = self.js(marked, 40210, zoom)
                self.assertTrue(ring[0] > 0 and ring[1] > 0, ring)
        self.el("step").click()
        self.wait_for(lambda: self.js(marked, 40213, "4")[0] > 0, "the ring to move on with the PC")
        self.assertEqual(self.js(marked, 40210, "4")[:2], [0, 0])
        self.js("const m = document.getElementById('show-pcs'); m.click();")
        self.wait_for(lambda: self.js(marked, 40213, "4")[:2] == [0, 0], "the rings to go when PCs are not marked")

    def test_an_embedded_arena_shows_no_tools(self):
        fragment = self.driver.execute_async_script("""
            const done = arguments[0];
            kravlon.encodeMatch({players: [{name: 'crawler', color: 0xff0000, cells: kravlon.compile('DUB 0 3').cells}],
                                 start: 100, dub: true, exe: true, limit: 10}).then(done);""")
        self.driver.get(self.url + "#" + fragment + "&arena")
        self.driver.refresh()
        self.wait_for(lambda: self.js("return document.body.dataset.ready") == "true", "the embedded page")
        self.assertFalse(self.el("tools-pane").is_displayed())
        self.assertEqual(self.js("return getComputedStyle(document.querySelector('.pc-layer')).display"), "none")

    # ---- the code around a cell ----

    def code_rows(self):
        return self.js("""return [...document.querySelectorAll('#code-rows tbody tr')].map((r) =>
            [r.className, ...[...r.cells].map((c) => c.textContent)]);""")

    def test_the_code_around_a_cell_follows_a_pc(self):
        self.set_up({"crawler": "DUB 0 3", "dier": "0"}, start=1000, dub=True, limit=2)
        self.el("code-address").clear()
        self.el("code-address").send_keys("1000\n")
        self.wait_for(lambda: any(r[0] == "selected" for r in self.code_rows()), "the code around 1000")
        selected = [r for r in self.code_rows() if r[0] == "selected"][0]
        self.assertEqual(selected[1:], ["1000", "18 0 3", "crawler", "DUB 0 3  -> 1000 1003",
                                        "copy the instruction at 1000 to 1003 (when DUB is allowed); next 1003", "crawler #1"])
        # The rows before the cell add up to the 8 cells ahead of it, the last one cut where 1000 begins.
        before = self.code_rows()[: [r[0] for r in self.code_rows()].index("selected")]
        self.assertEqual(sum(len(r[2].split()) for r in before), 8)
        self.js("const f = document.getElementById('code-follow'); f.value = '0'; f.dispatchEvent(new Event('change'));")
        for _ in range(2):
            self.el("step").click()
        self.wait_for(lambda: self.el("code-address").get_property("value") == "1006", "the address to follow the PC")
        self.wait_for(lambda: [r for r in self.code_rows() if r[0] == "selected"][0][6] == "crawler #1", "the PC's row")
        # The dier's only PC dies at the illegal limit; following it then says so and follows nothing.
        self.js("const f = document.getElementById('code-follow'); f.value = '1'; f.dispatchEvent(new Event('change'));")
        self.wait_for(lambda: "gone" in self.el("code-note").text or "over" in self.rounds(), "the dier's end")
        self.assertEqual(self.el("code-note").text, "dier's PC 1 is gone; following nothing.")
        self.assertEqual(self.el("code-follow").get_property("value"), "")

    # ---- breakpoints ----

    def add_break(self, kind, value):
        self.js("const k = document.getElementById('break-kind'); k.value = arguments[0]; k.dispatchEvent(new Event('change'));", kind)
        field = self.el("break-player" if kind == "lastpc" else "break-address")
        if kind == "lastpc":
            self.js("document.getElementById('break-player').value = arguments[0];", str(value))
        else:
            field.clear()
            field.send_keys(str(value))
        count = len(self.driver.find_elements(By.CSS_SELECTOR, "#break-list li"))
        self.el("break-add").click()
        self.wait_for(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#break-list li")) == count + 1, "the new breakpoint")

    def test_breakpoints_stop_where_the_engine_says(self):
        programs = {"crawler": "DUB 0 3", "other": "DUB 0 3", "dier": "0"}
        # Equal gaps from 1000: crawler at 1000, the others 26666 and 53332 on.
        cases = [("pc", 1030, 10, "Before a round with a PC at 1030: round 10 starts there."),
                 ("write", 1035, 11, "The crawler's round 11 copies to 1033..1035."),
                 ("lastpc", 2, 3, "The dier's PC dies in round 3, at the limit of 3.")]
        for kind, value, rounds, why in cases:
            with self.subTest(kind=kind, why=why):
                self.set_up(programs, start=1000, dub=True, limit=3)
                self.js("for (const b of [...document.querySelectorAll('#break-list button')]) b.click();")
                self.wait_for(lambda: not self.driver.find_elements(By.CSS_SELECTOR, "#break-list li"), "no breakpoints")
                self.add_break(kind, value)
                self.el("play").click()
                self.wait_for(lambda: "(breakpoint 1 hit)" in self.rounds(), "the breakpoint to stop the match")
                played, dump = self.shown_dump()
                self.assertEqual(played, rounds)
                self.assertTrue(self.rounds().startswith("Stopped after %d rounds" % rounds), self.rounds())
                described = {"pc": "PC at 1030", "write": "Write to 1035", "lastpc": "dier loses its last PC"}[kind]
                self.assertEqual(self.el("break-hit").text, "Breakpoint 1 (%s) stopped the match after %d rounds." % (described, rounds))
                self.assertEqual(dump, self.native_dump(programs, 1000, rounds, 3))
                if kind == "pc":
                    # Play goes on from a PC hit: the round it stopped before is played.
                    self.el("step").click()
                    self.wait_for(lambda: self.shown_dump()[0] == rounds + 1, "Step to play the round")
        # A breakpoint turned off no longer stops the match.
        self.set_up({"crawler": "DUB 0 3"}, start=1000, dub=True)
        self.js("for (const b of [...document.querySelectorAll('#break-list button')]) b.click();")
        self.wait_for(lambda: not self.driver.find_elements(By.CSS_SELECTOR, "#break-list li"), "no breakpoints")
        self.add_break("pc", 1030)
        self.js("document.querySelector('#break-list input[type=checkbox]').click()")
        self.wait_for(lambda: self.js("return kravlonTools.tools.list[0].enabled") is False, "the breakpoint off")
        self.el("run-to").send_keys("40")
        self.el("run-to-go").click()
        self.wait_for(lambda: self.rounds().startswith("Stopped after 40 rounds"), "Run to round 40 past the breakpoint")
        self.assertNotIn("breakpoint", self.rounds())

    def test_a_breakpoint_added_before_the_match_stops_it(self):
        self.add_break("pc", 1030)
        self.set_up({"crawler": "DUB 0 3"}, start=1000, dub=True)
        self.el("play").click()
        self.wait_for(lambda: self.rounds() == "Stopped after 10 rounds: 1 player alive (breakpoint 1 hit)",
                      "the breakpoint to stop the match (%r)" % self.rounds())

    def test_a_breakpoint_list_the_engine_cannot_read_changes_nothing(self):
        self.set_up({"crawler": "DUB 0 3"}, start=1000, dub=True)
        self.add_break("pc", 1030)
        for bad, message in [
                ([{"kind": "pc", "address": 80000}], "Breakpoint addresses must be whole numbers 0..79999."),
                ([{"kind": "write", "address": "12"}], "Breakpoint addresses must be whole numbers 0..79999."),
                ([{"kind": "pc", "address": 1.5}], "Breakpoint addresses must be whole numbers 0..79999."),
                ([{"kind": "lastpc", "player": 15}], "A last-PC breakpoint names a player 0..14."),
                ([{"kind": "jump"}], "There is no breakpoint kind jump."),
                ([{"address": 3}], "A breakpoint has no kind."),
                ([7], "A breakpoint has no kind.")]:
            with self.subTest(bad=bad):
                self.js("kravlonTools.tools.post({type: 'breakpoints', list: arguments[0]})", bad)
                self.wait_for(lambda: self.el("break-hit").text == message, "the message %r" % message)
                self.assertEqual(self.js("return kravlonTools.tools.list.map((b) => [b.kind, b.address])"), [["pc", 1030]])

    # ---- the chart ----

    def test_the_chart_holds_the_engines_samples_only(self):
        self.set_up({"crawler": "DUB 0 3", "other": "DUB 0 3"}, start=0, dub=True)
        self.el("show-chart").click()
        self.el("run-to").send_keys("2000")
        self.el("run-to-go").click()
        self.wait_for(lambda: self.rounds().startswith("Stopped after 2,000") or self.rounds().startswith("Stopped after 2000"),
                      "round 2000")
        self.wait_for(lambda: self.js("const d = kravlonTools.tools.chart.data; return d && d.samples.at(-1)[0] === 2000"),
                      "the sample of round 2000")
        data = self.js("return kravlonTools.tools.chart.data")
        rounds = [s[0] for s in data["samples"]]
        self.assertEqual(rounds[0], 0)
        self.assertEqual(rounds, sorted(set(rounds)))
        self.assertLessEqual(len(rounds), 600)
        # Each sample is the match as it stood: the crawler owns 3 cells a round plus its own.
        for s in data["samples"]:
            self.assertEqual(s[1:], [3 + 3 * s[0], 3 + 3 * s[0], 1, 1], s)
        # The export is the engine's CSV of the same samples.
        # The file is caught before the browser saves it.
        self.js("window.saved = []; HTMLAnchorElement.prototype.click = function () { saved.push([this.download, this.href]); };")
        self.el("chart-csv").click()
        name, href = self.wait_for(lambda: self.js("return saved[0]"), "the CSV file")
        self.assertEqual(name, "kravlon-chart.csv")
        csv = self.driver.execute_async_script("fetch(arguments[0]).then((r) => r.text()).then(arguments[1]);", href)
        lines = csv.strip("\n").split("\n")
        self.assertEqual(lines[0], "round,crawler cells,crawler PCs,other cells,other PCs")
        self.assertEqual(lines[1:], ["%d,%d,%d,%d,%d" % (s[0], s[1], s[3], s[2], s[4]) for s in data["samples"]])
        label = self.el("chart").get_attribute("aria-label")
        self.assertIn("%d samples from round 0 to 2000" % len(rounds), label)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--run", required=True)
    parser.add_argument("--compile", required=True)
    ARGS, rest = parser.parse_known_args()
    PageTest.PAGE = ARGS.page
    ARGS.page, ARGS.run, ARGS.compile = map(os.path.abspath, (ARGS.page, ARGS.run, ARGS.compile))
    if not os.path.exists(os.path.join(ARGS.page, "kravlon.wasm")):
        print("The browser arena is not built: %s has no kravlon.wasm (./test.sh builds it)" % ARGS.page, file=sys.stderr)
        return 1
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
