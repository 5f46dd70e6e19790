#!/usr/bin/python3
"""The browser arena in headless Chromium, against the command-line tools.

The page's engine and compiler are the C++ ones compiled to WebAssembly;
these tests check that they give the same bytes as kravlon-run and
kravlon-compile, that the page's controls work as a player uses them, that
the links pinned in link_vectors.json open as their matches, and that what
the page offers (options, speeds, seeds) is the engine's.
"""
import argparse
import base64
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time
import unittest
import zlib

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from browserkit import PageTest, wait_for  # noqa: E402

ARGS = None
MNEMONICS = ["NOP", "CPY_ADR", "CPY_VAL", "ADD_ADR", "ADD_VAL", "SUB_ADR", "SUB_VAL", "MUL_ADR", "MUL_VAL",
             "DIV_ADR", "DIV_VAL", "MOD_ADR", "MOD_VAL", "JMP", "JMZ_ADR", "JMN_ADR", "EXE", "DUB"]
MEMORY = 80000


def image_bytes(cells):
    return struct.pack("<%di" % len(cells), *cells)


def random_program(rng):
    """Cells that mostly decode as instructions with small operands, some of them not."""
    cells = []
    for _ in range(rng.randint(1, 40)):
        op = rng.randint(0, 19) if rng.random() < 0.9 else rng.randint(-79999, 79999)
        cells += [op, rng.randint(-40, 40), rng.randint(-40, 40)]
    return cells[: rng.randint(1, len(cells))]


def random_source(rng):
    """A source of mnemonics (some in lower case), numbers in several forms, labels and junk."""
    labels = ["a", "loop", "x1", "end"]
    tokens = []
    for _ in range(rng.randint(0, 60)):
        r = rng.random()
        if r < 0.35:
            m = rng.choice(MNEMONICS)
            tokens.append(m.lower() if rng.random() < 0.1 else m)
        elif r < 0.6:
            tokens.append(rng.choice(["0", "-3", "17", "$1F", "79999", "-80000", "123456789", "+5", "007", "1e3"]))
        elif r < 0.75:
            tokens.append(rng.choice(labels) + "(" + rng.choice(MNEMONICS + ["5", ""]) + ")")
        elif r < 0.9:
            tokens.append(rng.choice(labels))
        else:
            tokens.append(rng.choice(["foo", "%", "% note", "(", ")x", "a(", "DUB(", "''"]))
        tokens.append(rng.choice([" ", "  ", "\t", "\n", "\n\n"]))
    return "".join(tokens)


def random_positions(rng, sizes):
    """First PCs for programs of the given sizes, drawn until no two overlap."""
    while True:
        at = [rng.randrange(MEMORY) for _ in sizes]
        taken = set()
        fits = True
        for a, n in zip(at, sizes):
            cells = {(a + i) % MEMORY for i in range(n)}
            if cells & taken:
                fits = False
                break
            taken |= cells
        if fits:
            return at


def inflate_fragment(fragment):
    """The JSON payload of a "match=..." fragment, read with Python's own base64 and zlib."""
    text = fragment[len("match="):]
    return zlib.decompress(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)), -15).decode()


def deflate_fragment(payload):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = packer.compress(payload.encode()) + packer.flush()
    return "match=" + base64.urlsafe_b64encode(packed).decode().rstrip("=")


class Page(PageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(ARGS.vectors) as f:
            cls.vectors = json.load(f)["links"]

    def column(self, n):
        """The texts of the players table's n-th column (from 1)."""
        return [c.text for c in self.driver.find_elements(By.CSS_SELECTOR, "#players tbody tr td:nth-child(%d)" % n)]

    def names(self):
        return [r.find_element(By.TAG_NAME, "input").get_property("value")
                for r in self.driver.find_elements(By.CSS_SELECTOR, "#players tbody tr")]

    def native(self, images, where, dub, exe, limit, rounds, out="--dump"):
        """kravlon-run's dump (or JSON) of a match; where is {"start": A} or {"positions": [...]}."""
        paths = []
        for k, cells in enumerate(images):
            path = os.path.join(self.tmp, "p%d.kvp" % k)
            with open(path, "wb") as f:
                f.write(image_bytes(cells))
            paths.append(path)
        dump = os.path.join(self.tmp, "native.dump")
        cmd = [ARGS.run, "--limit", str(limit)]
        if where.get("positions") is not None:
            cmd += ["--at", ",".join(map(str, where["positions"]))]
        else:
            cmd += ["--start", str(where["start"])]
        cmd += ["--dub"] if dub else []
        cmd += [] if exe else ["--no-exe"]
        cmd += ["--rounds", str(rounds)] if rounds is not None else []
        cmd += ["--dump", dump] if out == "--dump" else ["--json"]
        run = subprocess.run(cmd + ["--"] + paths, check=True, capture_output=True, timeout=60)
        if out != "--dump":
            return json.loads(run.stdout)
        with open(dump, "rb") as f:
            return f.read()

    def page_match(self, match):
        """kravlon.runMatch(match) with the images as Int32Arrays: its result, the dump as bytes, or {error}."""
        script = """
            const [match, done] = arguments;
            kravlon.runMatch({...match, images: match.images.map((c) => Int32Array.from(c))})
              .then((r) => { let s = ''; for (const b of r.dump) s += String.fromCharCode(b);
                             done({rounds: r.rounds, positions: r.positions, dump: btoa(s)}); })
              .catch((e) => done({error: e.message}));"""
        result = self.driver.execute_async_script(script, match)
        if "dump" in result:
            result["dump"] = base64.b64decode(result["dump"])
        return result

    def shown_dump(self):
        result = self.driver.execute_async_script("""
            const done = arguments[0];
            kravlon.shownDump().then((r) => { let s = ''; for (const b of r.dump) s += String.fromCharCode(b);
                                              done({rounds: r.rounds, dump: btoa(s)}); });""")
        return result["rounds"], base64.b64decode(result["dump"])

    def test_matches_equal_kravlon_run_byte_for_byte(self):
        self.open()
        rng = random.Random(20261216)
        for case in range(60):
            players = rng.randint(2, 15)
            images = [random_program(rng) for _ in range(players)]
            # Every third match at positions drawn for it, as kravlon-run --at places them.
            if case % 3 == 2:
                where = {"positions": random_positions(rng, [len(c) for c in images])}
            else:
                where = {"start": rng.randrange(MEMORY)}
            dub, exe = rng.random() < 0.6, rng.random() < 0.8
            limit = rng.choice([0, 1, 3, 10, 255])
            rounds = rng.choice([1, 7, 250, 2000, 5000])
            with self.subTest(case=case, players=players, where=where):
                native = self.native(images, where, dub, exe, limit, rounds)
                page = self.page_match({"images": images, **where, "dub": dub, "exe": exe, "limit": limit,
                                        "maxRounds": rounds})
                self.assertNotIn("error", page)
                self.assertEqual(page["dump"], native)
                if "positions" in where:
                    self.assertEqual(page["positions"], where["positions"])

    def test_sources_compile_as_kravlon_compile_compiles_them(self):
        self.open()
        rng = random.Random(1216)
        diag = re.compile(r"^s\.kvs:(\d+):(\d+): (warning|note|error): (.*)$")
        for case in range(200):
            text = random_source(rng)
            path = os.path.join(self.tmp, "s.kvs")
            with open(path, "w") as f:
                f.write(text)
            for old in ("s.kvp", "s.kvl"):
                if os.path.exists(os.path.join(self.tmp, old)):
                    os.remove(os.path.join(self.tmp, old))
            run = subprocess.run([ARGS.compile, "s.kvs"], cwd=self.tmp, capture_output=True, text=True, timeout=30)
            native_diags = []
            native_error = None
            for line in run.stderr.splitlines():
                m = diag.match(line)
                if not m:
                    continue
                if m.group(3) == "error":
                    native_error = m.group(4)
                else:
                    native_diags.append({"line": int(m.group(1)), "column": int(m.group(2)), "message": m.group(4)})
            page = self.driver.execute_script(
                "const r = kravlon.compile(arguments[0]); return {cells: Array.from(r.cells), warnings: r.warnings, error: r.error};",
                text)
            with self.subTest(case=case, source=text):
                if native_error is not None:
                    self.assertIsNotNone(page["error"])
                    self.assertTrue(page["error"].endswith("error: " + native_error), page["error"])
                    continue
                with open(os.path.join(self.tmp, "s.kvp"), "rb") as f:
                    data = f.read()
                self.assertEqual(page["cells"], list(struct.unpack("<%di" % (len(data) // 4), data)))
                self.assertEqual(page["warnings"], native_diags)

    def add_examples(self, names):
        for name in names:
            self.driver.execute_script("const s = arguments[0]; s.value = arguments[1]; s.dispatchEvent(new Event('change'));",
                                       self.el("examples"), name)
            self.el("add-player").click()

    def set_up_examples(self, names, start):
        self.add_examples(names)
        self.el("opt-dub").click()
        self.el("opt-start").send_keys(str(start))
        self.el("setup").click()
        self.wait_for(lambda: not self.el("play").get_property("disabled"), "Play to be enabled")

    def compiled_examples(self, names):
        paths = []
        for name in names:
            shutil.copy(os.path.join(ARGS.examples, name + ".kvs"), self.tmp)
            subprocess.run([ARGS.compile, "-q", name + ".kvs"], cwd=self.tmp, check=True, timeout=30, capture_output=True)
            paths.append(os.path.join(self.tmp, name + ".kvp"))
        return paths

    def test_a_player_compiles_examples_and_watches_them_fight(self):
        self.open()
        self.set_up_examples(["crawler", "bomber"], 1234)
        self.el("play").click()
        status = self.wait_for(lambda: re.match(r"Match over after (\d+) rounds?: (.*)", self.el("status").text),
                               "the outcome sentence", 60)
        paths = self.compiled_examples(["crawler", "bomber"])
        native = subprocess.run([ARGS.run, "--dub", "--start", "1234"] + paths, capture_output=True, text=True,
                                check=True, timeout=120).stdout
        self.assertIn("Match over after %s round" % status.group(1), native)
        native_live = [int(n) for n in re.findall(r"has (\d+) active PCs", native)]
        self.assertEqual([int(n) for n in self.column(5)], native_live)

    def test_step_advances_exactly_one_round(self):
        self.open()
        self.set_up_examples(["crawler", "bomber"], 99)
        for expected in (1, 2, 3):
            self.el("step").click()
            self.wait_for(lambda: re.search(r"after %d rounds?" % expected, self.el("status").text), "round %d" % expected)

    def test_a_link_sets_the_same_match_up(self):
        for start, version in (("4321", 1), ("100,30000", 2)):
            with self.subTest(start=start):
                self.open()
                self.set_up_examples(["crawler", "spawner"], start)
                starts = self.column(6)
                self.el("link").click()
                fragment = self.wait_for(lambda: self.driver.execute_script("return location.hash.slice(1)"), "the link")
                self.assertEqual(json.loads(inflate_fragment(fragment))["v"], version)
                self.open(fragment)
                self.wait_for(lambda: not self.el("play").get_property("disabled"), "the linked match to be set up")
                self.assertEqual(self.names(), ["crawler", "spawner"])
                self.assertEqual(self.el("opt-start").get_property("value"), start)
                self.assertTrue(self.el("opt-dub").is_selected())
                self.assertEqual(self.column(6), starts)
                self.assertEqual(starts[0], start.split(",")[0])

    def test_the_pinned_links_open_as_their_matches(self):
        for vector in self.vectors:
            expected = vector["match"]
            with self.subTest(vector["what"]):
                self.open(vector["fragment"])
                self.wait_for(lambda: not self.el("play").get_property("disabled"), "the linked match to be set up")
                self.assertEqual(self.names(), [p["name"] for p in expected["players"]])
                colours = [c.get_property("value") for c in self.driver.find_elements(By.CSS_SELECTOR, "#players input[type=color]")]
                self.assertEqual(colours, ["#%06x" % p["color"] for p in expected["players"]])
                self.assertEqual((self.el("opt-dub").is_selected(), self.el("opt-exe").is_selected(),
                                  self.el("opt-limit").get_property("value")),
                                 (expected["dub"], expected["exe"], str(expected["limit"])))
                images = [p["cells"] for p in expected["players"]]
                where = {"positions": expected.get("positions"), "start": expected.get("start")}
                # Where every player starts, as kravlon-run places them.
                placed = self.native(images, where, expected["dub"], expected["exe"], expected["limit"], 0, out="--json")
                self.assertEqual([int(a) for a in self.column(6)], placed["positions"])
                self.assertEqual(self.el("opt-start").get_property("value"),
                                 ",".join(map(str, expected["positions"])) if "positions" in expected else str(expected["start"]))
                self.assertEqual(self.el("run-to").get_property("value"), str(expected.get("runTo", "")))

                # Played to a round with the page's own controls, the match is kravlon-run's, byte for byte.
                self.el("run-to").clear()
                self.el("run-to").send_keys("500")
                self.el("run-to-go").click()
                self.wait_for(lambda: re.match(r"(Stopped after 500 rounds|Match over after)", self.el("status").text), "round 500")
                rounds, dump = self.shown_dump()
                self.assertEqual(dump, self.native(images, where, expected["dub"], expected["exe"], expected["limit"], rounds))
                # The page writes the pinned link of the current version again, through the same C++ writer.
                if "positions" in expected:
                    again = self.driver.execute_async_script("""
                        const [fragment, done] = arguments;
                        kravlon.decodeMatch(fragment).then(kravlon.encodeMatch).then(done);""", vector["fragment"])
                    self.assertEqual(inflate_fragment(again), vector["payload"])

    def test_positions_the_engine_refuses_change_nothing(self):
        self.open()
        crawler = self.driver.execute_script("return Array.from(kravlon.compile('DUB 0 3').cells)")
        cases = [
            ("overlapping positions", [0, 2], "The programs of a and b would overlap in virtual memory!"),
            ("overlapping round the end of memory", [MEMORY - 1, 1], "The programs of a and b would overlap in virtual memory!"),
            ("too few positions", [7], "1 start address for 2 players!"),
            ("too many positions", [7, 100, 200], "3 start addresses for 2 players!"),
            ("no positions", [], "0 start addresses for 2 players!"),
            ("an address outside the memory", [0, MEMORY], "Positions must be whole numbers 0..79999."),
        ]
        for what, positions, message in cases:
            with self.subTest(what):
                headless = self.page_match({"images": [crawler, crawler], "names": ["a", "b"], "positions": positions,
                                            "dub": True, "exe": True, "limit": 10, "maxRounds": 10})
                self.assertEqual(headless, {"error": message})
                # A match on show first, then the refused one: the first stays on show as it was.
                shown = self.driver.execute_async_script("""
                    const [cells, positions, done] = arguments;
                    const players = ['a', 'b'].map((name, k) => ({name, cells: Int32Array.from(cells), color: 0xff0000 + k}));
                    kravlon.setUpMatch({players, start: 5}).then(() => kravlon.setUpMatch({players, positions})).then(done);""",
                                                         crawler, positions)
                self.assertFalse(shown)
                self.assertEqual(self.el("notice").text, message)
                self.assertFalse(self.el("play").get_property("disabled"))
                self.assertFalse(self.el("link").get_property("disabled"))
                self.assertEqual(self.column(6), ["5", "40005"])
                self.assertEqual(self.shown_dump()[0], 0)
        with self.subTest("a link whose positions overlap, opened over a match on show"):
            payload = json.loads(self.vectors[0]["payload"])
            payload["positions"] = [1234, 1235]
            self.open(self.vectors[1]["fragment"])
            self.wait_for(lambda: not self.el("play").get_property("disabled"), "the first match to be set up")
            names, starts = self.names(), self.column(6)
            self.driver.execute_script("location.hash = arguments[0]", deflate_fragment(json.dumps(payload)))
            self.wait_for(lambda: "would overlap" in self.el("notice").text, "the overlap message")
            self.assertEqual(self.el("notice").text, "The programs of crawler and Zo\u00eb's bomber would overlap in virtual memory!")
            self.assertFalse(self.el("play").get_property("disabled"))
            self.assertEqual((self.names(), self.column(6)), (names, starts))

    def test_the_options_and_speeds_are_the_engines(self):
        self.open()
        help_text = subprocess.run([ARGS.run, "--help"], capture_output=True, text=True, timeout=30).stdout
        low, high, default = map(int, re.search(r"--limit N\s+illegal limit (\d+)\.\.(\d+) \(default (\d+)\)", help_text).groups())
        limit = self.el("opt-limit")
        self.assertEqual((limit.get_property("min"), limit.get_property("max"), limit.get_property("value")),
                         (str(low), str(high), str(default)))
        self.assertIn("(default: not allowed)", help_text)
        self.assertFalse(self.el("opt-dub").is_selected())
        self.assertTrue(self.el("opt-exe").is_selected())
        speeds = []
        for k in range(int(self.el("speed").get_property("max")) + 1):
            self.driver.execute_script("const s = arguments[0]; s.value = arguments[1]; s.dispatchEvent(new Event('input'));",
                                       self.el("speed"), str(k))
            speeds.append(self.el("speed-text").text)
        self.assertEqual(speeds, ["1 round per second", "10 rounds per second", "100 rounds per second",
                                  "1000 rounds per second", "10000 rounds per second", "Full"])

        refused = "The illegal limit takes %d..%d, not '%d'." % (low, high, high + 45)
        crawler = self.driver.execute_script("return Array.from(kravlon.compile('DUB 0 3').cells)")
        for limit_value in (high + 45, -1, 2.5):
            with self.subTest(limit=limit_value):
                result = self.page_match({"images": [crawler], "start": 0, "dub": True, "exe": True,
                                          "limit": limit_value, "maxRounds": 1})
                self.assertEqual(result, {"error": "The illegal limit takes %d..%d, not '%s'." % (low, high, limit_value)})
        self.driver.execute_script("const s = arguments[0]; s.value = arguments[1]; s.dispatchEvent(new Event('change'));",
                                   self.el("examples"), "crawler")
        self.el("add-player").click()
        limit.clear()
        limit.send_keys(str(high + 45))
        self.el("setup").click()
        self.wait_for(lambda: self.el("notice").text == refused, "the refused limit")
        self.assertTrue(self.el("play").get_property("disabled"))

    def test_a_fresh_seed_is_made_as_the_tools_make_one(self):
        self.open()
        seeds = self.driver.execute_script("return Array.from({length: 200}, () => kravlon.madeSeed())")
        self.assertTrue(all(isinstance(s, int) and 0 <= s < 2 ** 53 for s in seeds), seeds[:5])
        self.assertGreater(len(set(seeds)), 195)
        self.assertGreater(max(seeds), 2 ** 52, "the seeds use all 53 bits")
        # An empty Start sets the match up from such a seed, at kravlon-run --seed's start.
        self.set_up_examples(["crawler", "bomber"], "")
        m = re.match(r"Set up from seed (\d+): the players start at (\d+), (\d+)\.$", self.el("notice").text)
        self.assertTrue(m, self.el("notice").text)
        native = json.loads(subprocess.run([ARGS.run, "--dub", "--seed", m.group(1), "--rounds", "0", "--json"]
                                           + self.compiled_examples(["crawler", "bomber"]),
                                           capture_output=True, text=True, check=True, timeout=30).stdout)
        self.assertEqual([int(m.group(2)), int(m.group(3))], native["positions"])
        self.assertEqual(self.column(6), [m.group(2), m.group(3)])

    def drop_file(self, name, data):
        self.driver.execute_script("""
            const [name, b64] = arguments;
            const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
            const dt = new DataTransfer();
            dt.items.add(new File([bytes], name));
            document.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));""",
                                   name, base64.b64encode(data).decode())

    def test_bad_input_is_told_on_the_page(self):
        cases = [
            ("an image of more than 80000 cells", "huge.kvp", image_bytes([0] * 80001), "more than the 80000"),
            ("a garbage file", "junk.bin", b"\x00\xff\x13garbage", "not a source text"),
        ]
        for what, name, data, words in cases:
            with self.subTest(what):
                self.open()
                self.drop_file(name, data)
                self.wait_for(lambda: words in self.el("notice").text, "the message for " + what)
        with self.subTest("an image whose size is no multiple of 4 is its whole cells, as the tools read it"):
            self.open()
            self.drop_file("odd.kvp", image_bytes([7]) + b"\x01\x00\x00")
            self.wait_for(lambda: "ends in 3 bytes that make no whole cell" in self.el("notice").text, "the note")
            rows = self.driver.find_elements(By.CSS_SELECTOR, "#players tbody tr")
            self.assertEqual(len(rows), 1)
        with self.subTest("programs that do not fit together"):
            self.open()
            self.drop_file("a.kvp", image_bytes([0] * 50000))
            self.drop_file("b.kvp", image_bytes([0] * 40000))
            self.wait_for(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#players tbody tr")) == 2, "two players")
            self.el("setup").click()
            self.wait_for(lambda: "do not fit" in self.el("notice").text, "the fit message")
        for start in ("80000", "5,80000", "seed:", "1,,2"):
            with self.subTest("a start the field does not take", start=start):
                self.open()
                self.add_examples(["crawler", "bomber"])
                self.el("opt-start").send_keys(start)
                self.el("setup").click()
                self.wait_for(lambda: self.el("notice").text.startswith("Start takes an address 0..79999"), "the start message")
                self.assertTrue(self.el("play").get_property("disabled"))
        with self.subTest("a link that was cut off"):
            self.open()
            self.set_up_examples(["crawler"], 5)
            self.el("link").click()
            fragment = self.wait_for(lambda: self.driver.execute_script("return location.hash.slice(1)"), "the link")
            self.open(fragment[: len(fragment) // 2])
            self.wait_for(lambda: "cut off or damaged" in self.el("notice").text, "the damaged-link message")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--run", required=True)
    parser.add_argument("--compile", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--vectors", required=True)
    ARGS, rest = parser.parse_known_args()
    PageTest.PAGE = ARGS.page
    if not os.path.exists(os.path.join(ARGS.page, "kravlon.wasm")):
        print("The browser arena is not built: %s has no kravlon.wasm (./test.sh builds it)" % ARGS.page, file=sys.stderr)
        return 1
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
