#!/usr/bin/python3
"""The browser arena in headless Chromium, against the command-line tools.

The page's engine and compiler are the C++ ones compiled to WebAssembly;
these tests check that they give the same bytes as kravlon-run and
kravlon-compile, and that the page's controls work as a player uses them.
"""
import argparse
import base64
import functools
import http.server
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

ARGS = None
MNEMONICS = ["NOP", "CPY_ADR", "CPY_VAL", "ADD_ADR", "ADD_VAL", "SUB_ADR", "SUB_VAL", "MUL_ADR", "MUL_VAL",
             "DIV_ADR", "DIV_VAL", "MOD_ADR", "MOD_VAL", "JMP", "JMZ_ADR", "JMN_ADR", "EXE", "DUB"]


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".js": "text/javascript", ".wasm": "application/wasm"}

    def log_message(self, *args):
        pass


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


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        handler = functools.partial(QuietHandler, directory=ARGS.page)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.url = "http://127.0.0.1:%d/" % cls.server.server_address[1]
        opts = Options()
        for a in ("--headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking "
                  "--disable-component-update --disable-sync --window-size=1400,1000").split():
            opts.add_argument(a)
        cls.profile = tempfile.mkdtemp(prefix="kv-chromium-")
        opts.add_argument("--user-data-dir=" + cls.profile)
        opts.binary_location = "/usr/bin/chromium"
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
        cls.driver.set_script_timeout(120)
        cls.tmp = tempfile.mkdtemp(prefix="kv-web-")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()
        shutil.rmtree(cls.tmp, ignore_errors=True)
        shutil.rmtree(cls.profile, ignore_errors=True)

    def open(self, fragment=""):
        self.driver.get(self.url + ("#" + fragment if fragment else ""))
        if fragment:
            self.driver.refresh()  # a fragment alone does not reload a page that is already open
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.driver.execute_script("return document.body.dataset.ready") == "true":
                return
            time.sleep(0.05)
        self.fail("the page did not become ready")

    def el(self, id_):
        return self.driver.find_element(By.ID, id_)

    def wait_for(self, condition, what, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        self.fail("timed out waiting for " + what)

    def native_dump(self, images, start, dub, exe, limit, rounds):
        paths = []
        for k, cells in enumerate(images):
            path = os.path.join(self.tmp, "p%d.kvp" % k)
            with open(path, "wb") as f:
                f.write(image_bytes(cells))
            paths.append(path)
        dump = os.path.join(self.tmp, "native.dump")
        cmd = [ARGS.run, "--start", str(start), "--limit", str(limit), "--dump", dump]
        cmd += ["--dub"] if dub else []
        cmd += [] if exe else ["--no-exe"]
        cmd += ["--rounds", str(rounds)] if rounds is not None else []
        subprocess.run(cmd + ["--"] + paths, check=True, capture_output=True, timeout=60)
        with open(dump, "rb") as f:
            return f.read()

    def page_dump(self, images, start, dub, exe, limit, rounds):
        script = """
            const [images, start, dub, exe, limit, maxRounds, done] = arguments;
            kravlon.runMatch({images: images.map((c) => Int32Array.from(c)), start, dub, exe, limit, maxRounds})
              .then((r) => { let s = ''; for (const b of r.dump) s += String.fromCharCode(b); done({rounds: r.rounds, dump: btoa(s)}); })
              .catch((e) => done({error: String(e)}));"""
        result = self.driver.execute_async_script(script, images, start, dub, exe, limit, rounds)
        self.assertNotIn("error", result)
        return base64.b64decode(result["dump"])

    def test_matches_equal_kravlon_run_byte_for_byte(self):
        self.open()
        rng = random.Random(20261216)
        for case in range(50):
            players = rng.randint(2, 15)
            images = [random_program(rng) for _ in range(players)]
            start, dub, exe = rng.randrange(80000), rng.random() < 0.6, rng.random() < 0.8
            limit = rng.choice([0, 1, 3, 10, 255])
            rounds = rng.choice([1, 7, 250, 2000, 5000])
            with self.subTest(case=case, players=players):
                native = self.native_dump(images, start, dub, exe, limit, rounds)
                self.assertEqual(self.page_dump(images, start, dub, exe, limit, rounds), native)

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

    def set_up_examples(self, names, start):
        for name in names:
            self.driver.execute_script("const s = arguments[0]; s.value = arguments[1]; s.dispatchEvent(new Event('change'));",
                                       self.el("examples"), name)
            self.el("add-player").click()
        self.el("opt-dub").click()
        self.el("opt-start").send_keys(str(start))
        self.el("setup").click()
        self.wait_for(lambda: not self.el("play").get_property("disabled"), "Play to be enabled")

    def test_a_player_compiles_examples_and_watches_them_fight(self):
        self.open()
        self.set_up_examples(["crawler", "bomber"], 1234)
        self.el("play").click()
        status = self.wait_for(lambda: re.match(r"Match over after (\d+) rounds?: (.*)", self.el("status").text),
                               "the outcome sentence", 60)
        paths = []
        for name in ("crawler", "bomber"):
            shutil.copy(os.path.join(ARGS.examples, name + ".kvs"), self.tmp)
            subprocess.run([ARGS.compile, "-q", name + ".kvs"], cwd=self.tmp, check=True, timeout=30, capture_output=True)
            paths.append(os.path.join(self.tmp, name + ".kvp"))
        native = subprocess.run([ARGS.run, "--dub", "--start", "1234"] + paths, capture_output=True, text=True,
                                check=True, timeout=120).stdout
        self.assertIn("Match over after %s round" % status.group(1), native)
        live = [int(c.text) for c in self.driver.find_elements(By.CSS_SELECTOR, "#players tbody tr td:nth-child(5)")]
        native_live = [int(n) for n in re.findall(r"has (\d+) active PCs", native)]
        self.assertEqual(live, native_live)

    def test_step_advances_exactly_one_round(self):
        self.open()
        self.set_up_examples(["crawler", "bomber"], 99)
        for expected in (1, 2, 3):
            self.el("step").click()
            self.wait_for(lambda: re.search(r"after %d rounds?" % expected, self.el("status").text), "round %d" % expected)

    def test_a_link_sets_the_same_match_up(self):
        self.open()
        self.set_up_examples(["crawler", "spawner"], 4321)
        self.el("link").click()
        fragment = self.wait_for(lambda: self.driver.execute_script("return location.hash.slice(1)"), "the link")
        self.open(fragment)
        self.wait_for(lambda: not self.el("play").get_property("disabled"), "the linked match to be set up")
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#players tbody tr")
        self.assertEqual([r.find_element(By.TAG_NAME, "input").get_property("value") for r in rows], ["crawler", "spawner"])
        self.assertEqual(self.el("opt-start").get_property("value"), "4321")
        self.assertTrue(self.el("opt-dub").is_selected())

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
            ("an image whose size is no multiple of 4", "odd.kvp", b"\x01\x00\x00", "not a multiple of 4"),
            ("an image of more than 80000 cells", "huge.kvp", image_bytes([0] * 80001), "more than the 80000"),
            ("a garbage file", "junk.bin", b"\x00\xff\x13garbage", "not a source text"),
        ]
        for what, name, data, words in cases:
            with self.subTest(what):
                self.open()
                self.drop_file(name, data)
                self.wait_for(lambda: words in self.el("notice").text, "the message for " + what)
        with self.subTest("programs that do not fit together"):
            self.open()
            self.drop_file("a.kvp", image_bytes([0] * 50000))
            self.drop_file("b.kvp", image_bytes([0] * 40000))
            self.wait_for(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#players tbody tr")) == 2, "two players")
            self.el("setup").click()
            self.wait_for(lambda: "do not fit" in self.el("notice").text, "the fit message")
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
    ARGS, rest = parser.parse_known_args()
    if not os.path.exists(os.path.join(ARGS.page, "kravlon.wasm")):
        print("The browser arena is not built: %s has no kravlon.wasm (./test.sh builds it)" % ARGS.page, file=sys.stderr)
        return 1
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
