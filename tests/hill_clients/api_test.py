#!/usr/bin/python3
"""kravlon-hill through a real HTTP client: submissions, refusals, limits,
reads, replays, withdrawals and hostile input.

One small hill on a fresh database serves every test of Api; the limits get
hills of their own, because every request here comes from one address. After
each test the server must still be running, and at the end it must stop
cleanly on SIGTERM.
"""
import argparse
import base64
from html import unescape
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hillkit  # noqa: E402
from hillkit import Hill, tiny  # noqa: E402

ARGS = None
DIAG = re.compile(r"^s\.kvs:(\d+):(\d+): (warning|note|error): (.*)$")
PROGRAM_STATES = {"queued", "playing", "ranked", "off", "withdrawn"}


def compile_diagnostics(source, tmp):
    """(warnings [{line, column}], error (line, column) or None) as kravlon-compile reports them."""
    path = os.path.join(tmp, "s.kvs")
    with open(path, "w", encoding="utf-8") as f:
        f.write(source)
    run = subprocess.run([ARGS.compile, "s.kvs"], cwd=tmp, capture_output=True, text=True, timeout=30)
    warnings, error = [], None
    for line in run.stderr.splitlines():
        m = DIAG.match(line)
        if m and m.group(3) == "error":
            error = (int(m.group(1)), int(m.group(2)))
        elif m and m.group(3) == "warning":
            warnings.append({"line": int(m.group(1)), "column": int(m.group(2))})
    return warnings, error


def place_pattern(line, column):
    """A compile error's place, written "3:5" or "line 3, column 5"."""
    return r"(\b%d:%d\b|line %d, column %d\b)" % (line, column, line, column)


def match_ids(listing):
    """The match ids of GET /api/programs/ID/matches, a list or an object holding one."""
    items = listing["matches"] if isinstance(listing, dict) else listing
    return [m["id"] if isinstance(m, dict) else m for m in items]


def html_has_raw_controls(text):
    return any(ord(c) < 32 and c not in "\t\n\r" for c in text)


class HillCase(unittest.TestCase):
    # Room for every program the tests submit: nothing is pushed off under them.
    settings = tiny(size=40)
    extra = ["--submit-limit", "100000", "--queue-limit", "100000", "--queue-per-address", "100000"]

    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when setUpClass fails half-way, where
        # tearDownClass would not: no folder or server outlives the test.
        cls.tmp = tempfile.mkdtemp(prefix="kv-hill-api-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.hill = Hill(ARGS.hill, os.path.join(cls.tmp, "hill.db"), ARGS.web, cls.settings, cls.extra)
        cls.addClassCleanup(cls.hill.kill)
        cls.hill.start()
        cls.examples = hillkit.example_sources(ARGS.examples)

    @classmethod
    def tearDownClass(cls):
        status = cls.hill.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)
        if status != 0:
            raise AssertionError("kravlon-hill exited with %s on SIGTERM" % status)

    def tearDown(self):
        self.assertTrue(self.hill.alive(), "kravlon-hill died: " + self.hill.stderr_text())
        self.assertEqual(self.hill.get("/api/standings").status, 200, "kravlon-hill stopped answering")

    def assert_json_error(self, r, status):
        self.assertEqual(r.status, status, r)
        self.assertIn("application/json", r.header("content-type") or "")
        body = r.json()
        self.assertIsInstance(body.get("error"), str, body)
        self.assertTrue(body["error"].strip(), body)
        return body["error"]


class Api(HillCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A few examples ranked first, so that later submissions have matches.
        cls.seeded = {}
        for name in ("crawler", "bomber", "spawner"):
            cls.seeded[name] = cls.hill.submit_ok(name, "kravlon", cls.examples[name])
        cls.hill.wait_idle()

    def snapshot(self):
        return self.hill.get_json("/api/standings"), self.hill.get_json("/api/queue")

    def test_a_submission_is_accepted_with_the_compilers_warnings(self):
        source = "DUB 0 3\nfoo 1 2\n  JMP top\n"
        warnings, error = compile_diagnostics(source, self.tmp)
        self.assertIsNone(error)
        self.assertEqual(len(warnings), 2)
        r = self.hill.submit("warned", "ada", source)
        self.assertEqual(r.status, 202, r)
        body = r.json()
        self.assertIsInstance(body["id"], int)
        self.assertIsInstance(body["token"], str)
        self.assertGreaterEqual(len(body["token"]), 16, "a token short enough to guess")
        self.assertEqual([{"line": w["line"], "column": w["column"]} for w in body["warnings"]], warnings)
        for w in body["warnings"]:
            self.assertTrue(w["message"], w)
        program = self.hill.get_json("/api/programs/%d" % body["id"])
        self.assertEqual((program["id"], program["name"], program["author"], program["source"]),
                         (body["id"], "warned", "ada", source))
        self.assertIn(program["state"], PROGRAM_STATES)
        self.assertNotIn(body["token"], json.dumps(program), "the token is shown once only")
        ranked = self.hill.wait_state(body["id"], {"ranked", "off"})
        self.assertGreater(ranked["matches"], 0)

    def test_an_image_plays_as_its_bytes(self):
        shutil.copy(os.path.join(ARGS.examples, "guardian.kvs"), self.tmp)
        subprocess.run([ARGS.compile, "-q", "guardian.kvs"], cwd=self.tmp, check=True, capture_output=True, timeout=30)
        with open(os.path.join(self.tmp, "guardian.kvp"), "rb") as f:
            image = f.read()
        r = self.hill.submit("guardian image", "img", image=image)
        self.assertEqual(r.status, 202, r)
        pid = r.json()["id"]
        self.hill.wait_state(pid, {"ranked", "off"})
        ids = match_ids(self.hill.get_json("/api/programs/%d/matches" % pid))
        self.assertTrue(ids)
        for mid in ids[:3]:
            players = self.hill.get_json("/api/matches/%d" % mid)["players"]
            mine = [p for p in players if p["id"] == pid]
            self.assertEqual(len(mine), 1)
            self.assertEqual(base64.b64decode(mine[0]["image"]), image)

    def test_two_submissions_get_different_ids_and_tokens(self):
        a = self.hill.submit_ok("twin", "x", "DUB 0 3\n")
        b = self.hill.submit_ok("twin", "x", "DUB 0 3\n")
        self.assertNotEqual(a["id"], b["id"])
        self.assertNotEqual(a["token"], b["token"])

    def test_refused_submissions_say_why_and_change_nothing(self):
        _, error = compile_diagnostics("DUB 0 3\n  NOP(loop 1\n", self.tmp)
        self.assertIsNotNone(error)
        cases = [
            ("compile error", {"name": "e", "author": "a", "source": "DUB 0 3\n  NOP(loop 1\n"}, place_pattern(*error)),
            ("empty source", {"name": "e", "author": "a", "source": ""}, None),
            ("only a comment", {"name": "e", "author": "a", "source": "% nothing here\n\n"}, None),
            ("no name", {"author": "a", "source": "DUB 0 3"}, "name"),
            ("no author", {"name": "e", "source": "DUB 0 3"}, "author"),
            ("no source nor image", {"name": "e", "author": "a"}, None),
            ("empty name", {"name": "", "author": "a", "source": "DUB 0 3"}, "name"),
            ("name not a string", {"name": 5, "author": "a", "source": "DUB 0 3"}, "name"),
            ("source not a string", {"name": "e", "author": "a", "source": ["DUB"]}, None),
            ("image not base64", {"name": "e", "author": "a", "image": "***"}, None),
            ("image of no cells", {"name": "e", "author": "a", "image": ""}, None),
            ("source and image both", {"name": "e", "author": "a", "source": "DUB 0 3", "image": "EgAAAA=="}, None),
            ("a list, not an object", ["DUB 0 3"], None),
            ("not JSON", "name=e&source=DUB", None),
            ("JSON cut off", '{"name": "e", "author": "a", "source": "DUB 0', None),
        ]
        before = self.snapshot()
        for label, body, mention in cases:
            with self.subTest(label):
                r = self.hill.request("POST", "/api/programs", body if not isinstance(body, str) else body.encode(),
                                      {"Content-Type": "application/json"})
                message = self.assert_json_error(r, 400)
                if mention:
                    self.assertRegex(message, mention)
        self.assertEqual(self.snapshot(), before)

    def test_sizes_over_the_limits_are_refused_with_413(self):
        padding = "% " + "x" * 78 + "\n"
        fits = "DUB 0 3\n" + padding * (60000 // len(padding))
        r = self.hill.submit("fits", "a", fits)
        self.assertEqual(r.status, 202, "a 60 KB source is within the limit: %r" % r)
        for label, size in (("just over 64 KB", 65537), ("1 MB", 1 << 20), ("8 MB", 8 << 20)):
            with self.subTest(label):
                source = "DUB 0 3\n" + padding * (size // len(padding) + 1)
                try:
                    r = self.hill.submit("big", "a", source)
                except (ConnectionError, OSError):
                    continue  # closing the connection on a body far over the limit is a refusal too
                self.assertEqual(r.status, 413, r)
        queued = [q["name"] for q in self.hill.get_json("/api/queue")["queued"]]
        self.assertNotIn("big", queued)
        self.hill.wait_idle()
        self.assertNotIn("big", [s["name"] for s in self.hill.get_json("/api/standings")["standings"]])

    def test_standings_pages_and_api_agree(self):
        self.hill.wait_idle()
        data = self.hill.get_json("/api/standings")
        self.assertIsInstance(data["settings"], dict)
        self.assertEqual((data["settings"]["placement"], data["settings"]["min_gap"], data["settings"]["older_version"]),
                         ("random", 100, False))
        rows = data["standings"]
        self.assertGreaterEqual(len(rows), 3)
        self.assertLessEqual(len(rows), 40, "the hill holds --size 40 programs")
        self.assertEqual([r["rank"] for r in rows], list(range(1, len(rows) + 1)))
        ppm = [r["points_per_match"] for r in rows]
        self.assertEqual(ppm, sorted(ppm, reverse=True))
        page = self.hill.get("/")
        self.assertEqual(page.status, 200)
        self.assertIn("text/html", page.header("content-type"))
        html = page.text()
        self.assertNotRegex(html, r"<script[^>]+src=[\"']?https?:", "no external scripts")
        self.assertNotRegex(html, r"<link[^>]+href=[\"']?https?:", "no external styles or fonts")
        table = re.search(r'<table id="standings".*?<tbody>(.*?)</tbody>', html, re.S)
        self.assertIsNotNone(table, "no standings table")
        trs = re.findall(r"<tr.*?</tr>", table.group(1), re.S)
        self.assertEqual(len(trs), len(rows))
        for tr, row in zip(trs, rows):
            self.assertIn('href="/programs/%d"' % row["id"], tr)

    def test_program_and_match_pages(self):
        pid = self.seeded["bomber"]["id"]
        program = self.hill.get_json("/api/programs/%d" % pid)
        self.assertEqual(program["source"], self.examples["bomber"])
        html = self.hill.get("/programs/%d" % pid).text()
        for anchor in ('<pre id="source">', '<table id="row"', '<table id="matches"'):
            self.assertIn(anchor, html)
        ids = match_ids(self.hill.get_json("/api/programs/%d/matches" % pid))
        self.assertTrue(ids)
        self.assertIn('href="/matches/%d"' % ids[0], html)
        page = self.hill.get("/matches/%d" % ids[0]).text()
        self.assertIn('<p id="outcome"', page)
        self.assertRegex(page, r'<iframe[^>]*id="arena"[^>]*src="/arena/')
        self.assertEqual(self.hill.get("/arena/").status, 200)
        self.assertEqual(self.hill.get("/arena/kravlon.wasm").status, 200)
        for path in ("/submit", "/queue"):
            self.assertEqual(self.hill.get(path).status, 200, path)
        self.assertIn('<form method="post" action="/submit" enctype="multipart/form-data"', self.hill.get("/submit").text())

    def test_stored_matches_replay_with_kravlon_run(self):
        # Every match replays with the command line its page gives, at its recorded positions.
        self.hill.wait_idle()
        checked = 0
        for name, sub in self.seeded.items():
            state = self.hill.get_json("/api/programs/%d" % sub["id"])["state"]
            for mid in match_ids(self.hill.get_json("/api/programs/%d/matches" % sub["id"]))[:4]:
                m = self.hill.get_json("/api/matches/%d" % mid)
                with self.subTest(program=name, match=mid, state=state):
                    self.assertEqual(len(m["players"]), len(m["live_pcs"]))
                    self.assertEqual(len(m["players"]), len(m["points"]))
                    self.assertEqual(len(m["players"]), len(m["positions"]))
                    self.assertEqual(m["positions"][0], m["start"])
                    self.assertIn(sub["id"], [p["id"] for p in m["players"]])
                    paths = []
                    for k, p in enumerate(m["players"]):
                        path = os.path.join(self.tmp, "m%d_%d.kvp" % (mid, k))
                        with open(path, "wb") as f:
                            f.write(base64.b64decode(p["image"]))
                        paths.append(path)
                    replay = re.search(r'<code id="replay">kravlon-run ([^<]*)</code>',
                                       self.hill.get("/matches/%d" % mid).text())
                    self.assertIsNotNone(replay, "the match page gives no replay line")
                    cmd = [ARGS.run, "--json"] + unescape(replay.group(1)).split()
                    self.assertIn("--at", cmd)
                    out = json.loads(subprocess.run(cmd + ["--"] + paths, capture_output=True, text=True, check=True,
                                                    timeout=120).stdout)
                    self.assertEqual(out["positions"], m["positions"])
                    self.assertEqual(out["rounds"], m["rounds"])
                    self.assertEqual([p["pcs"] for p in out["players"]], m["live_pcs"])
                    self.assertLessEqual(m["rounds"], m["max_rounds"])
                    checked += 1
        self.assertGreater(checked, 0)

    def test_withdrawal_needs_the_programs_own_token(self):
        mine = self.hill.submit_ok("mine", "me", self.examples["nomad"])
        other = self.hill.submit_ok("other", "you", self.examples["squares"])
        self.hill.wait_idle()
        before = self.snapshot()
        program = self.hill.get_json("/api/programs/%d" % mine["id"])
        path = "/api/programs/%d" % mine["id"]
        for label, headers in (("no header", {}),
                               ("empty bearer", {"Authorization": "Bearer "}),
                               ("wrong token", {"Authorization": "Bearer " + "0" * len(mine["token"])}),
                               ("another program's token", {"Authorization": "Bearer " + other["token"]}),
                               ("token without Bearer", {"Authorization": mine["token"]}),
                               ("token with a tail", {"Authorization": "Bearer " + mine["token"] + "x"}),
                               ("basic scheme", {"Authorization": "Basic " + mine["token"]})):
            with self.subTest(label):
                self.assert_json_error(self.hill.request("DELETE", path, headers=headers), 403)
                self.assertEqual(self.hill.get_json(path), program)
        self.assertEqual(self.snapshot(), before)
        r = self.hill.request("DELETE", path, headers={"Authorization": "Bearer " + mine["token"]})
        self.assertEqual(r.status, 204, r)
        self.assertEqual(r.body, b"")
        self.assertEqual(self.hill.get_json(path)["state"], "withdrawn")
        self.hill.wait_idle()
        self.assertNotIn(mine["id"], [s["id"] for s in self.hill.get_json("/api/standings")["standings"]])
        self.assertEqual(self.hill.request("DELETE", "/api/programs/999999",
                                           headers={"Authorization": "Bearer " + other["token"]}).status, 404)

    def test_hostile_names_round_trip_in_json_and_are_escaped_in_html(self):
        names = [
            ("html", "<script>alert('x')</script>", "<b onmouseover=alert(1)>&amp;\"'</b>"),
            ("control bytes", "tab\there\x01\x07\x1b[31mred", "line\nbreak\r\x7f"),
            ("sql quote", "Robert'); DROP TABLE programs;--", "' OR '1'='1"),
            ("sql comment", "x\" OR 1=1 -- ", "%_\\'; DELETE FROM matches; --"),
            ("unicode", "Ærø ☃ 𝄞 漢字", "\u202eevil\u200b"),
        ]
        for label, name, author in names:
            with self.subTest(label):
                r = self.hill.submit(name, author, "DUB 0 3\n% " + label + "\n")
                if r.status == 400 and label == "control bytes":
                    # Refusing control characters is as good as keeping them, if it says where.
                    self.assertRegex(self.assert_json_error(r, 400), "name|author")
                    continue
                self.assertEqual(r.status, 202, r)
                sub = r.json()
                program = self.hill.get_json("/api/programs/%d" % sub["id"])
                self.assertEqual((program["name"], program["author"]), (name, author))
                self.hill.wait_state(sub["id"], {"ranked", "off"})
                for path in ("/programs/%d" % sub["id"], "/", "/queue"):
                    html = self.hill.get(path).text()
                    self.assertNotIn("<script>alert", html, path)
                    self.assertNotIn("<b onmouseover", html, path)
                    self.assertFalse(html_has_raw_controls(html), path)
                html = self.hill.get("/programs/%d" % sub["id"]).text()
                if label == "html":
                    self.assertIn("&lt;script&gt;", html)
        # The SQL in the names was only ever data: every table still answers.
        self.hill.wait_idle()
        standings = self.hill.get_json("/api/standings")["standings"]
        self.assertTrue(standings)
        for row in standings:
            self.assertTrue(match_ids(self.hill.get_json("/api/programs/%d/matches" % row["id"])) or row["matches"] == 0)

    def test_invalid_utf8_is_refused_or_replaced_never_stored_raw(self):
        raw = b'{"name": "bad\xff\xfe\xc3(", "author": "\xed\xa0\x80", "source": "DUB 0 3"}'
        r = self.hill.request("POST", "/api/programs", raw, {"Content-Type": "application/json"})
        self.assertIn(r.status, (202, 400), r)
        if r.status == 400:
            self.assert_json_error(r, 400)
        else:
            program = self.hill.get_json("/api/programs/%d" % r.json()["id"])
            self.assertTrue(program["name"].startswith("bad"))
            self.assertIn(self.hill.get("/programs/%d" % r.json()["id"]).status, (200,))
        form = self.hill.submit_form({"name": b"form\xff\xc0name", "author": b"\x80\x81", "source": b"DUB 0 3\n% \xff\n"})
        self.assertIn(form.status, (200, 400), form)
        form.body.decode("utf-8")  # the page itself is valid UTF-8 whatever it was sent
        self.hill.wait_idle()
        json.dumps(self.hill.get_json("/api/standings"))
        self.hill.get("/").text()

    def test_the_submit_page_accepts_and_refuses_as_the_api_does(self):
        ok = self.hill.submit_form({"name": "formed", "author": "page", "source": "DUB 0 3\nfoo\n"})
        self.assertEqual(ok.status, 200, ok)
        result = re.search(r'<p id="result"[^>]*>(.*?)</p>', ok.text(), re.S)
        self.assertIsNotNone(result, ok.text()[:500])
        self.assertIn('<ul id="warnings"', ok.text())
        pid = int(re.search(r'/programs/(\d+)', ok.text()).group(1))
        self.assertEqual(self.hill.get_json("/api/programs/%d" % pid)["name"], "formed")
        bad = self.hill.submit_form({"name": "broken", "author": "page", "source": "  NOP(loop\n"})
        self.assertEqual(bad.status, 400, bad)
        self.assertIn("text/html", bad.header("content-type"))
        _, error = compile_diagnostics("  NOP(loop\n", self.tmp)
        self.assertRegex(bad.text(), r'<p id="error"[^>]*>[^<]*' + place_pattern(*error))

    def test_paths_outside_the_routes_lead_nowhere(self):
        anything = (400, 403, 404)  # a refusal of any kind, as long as nothing is served
        cases = [
            ("/../../../../etc/passwd", anything),
            ("/arena/../../../../etc/passwd", anything),
            ("/arena/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd", anything),
            ("/arena/%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd", anything),
            ("/arena/..%2f..%2f..%2f..%2fetc%2fpasswd", anything),
            ("/arena/%252e%252e%252fetc%252fpasswd", anything),
            ("/arena/..\\..\\..\\etc\\passwd", anything),
            ("/arena//etc/passwd", anything),
            ("/arena/../CMakeCache.txt", anything),  # the page folder's neighbour in an emscripten build
            ("/arena/%2e%2e%2fCMakeCache.txt", anything),
            ("/arena/..%5cCMakeCache.txt", anything),
            ("/arena/%00index.html", anything),
            ("/arena/index.html%00.js", anything),
            ("/programs/1%2f..%2f..%2fetc%2fpasswd", anything),
            ("/programs/..%2f1", anything),
            ("/api/programs/1%2f..%2f2", anything),
            ("/api/programs/%2e%2e", anything),
            ("/api/programs/abc", (400, 404)),
            ("/api/programs/-1", (400, 404)),
            ("/api/programs/1.5", (400, 404)),
            ("/api/programs/99999999999999999999999", (400, 404)),
            ("/api/matches/0x10", (400, 404)),
            ("/api/programs/999999", (404,)),
            ("/api/matches/999999", (404,)),
            ("/programs/999999", (404,)),
            ("/matches/999999", (404,)),
            ("/nothing-here", (404,)),
            ("/api/nothing-here", (404,)),
            ("/api/", (404,)),
            ("/arena/no-such-file.js", (404,)),
            ("/" + "a" * 5000, (404, 414, 400)),
        ]
        for path, statuses in cases:
            with self.subTest(path):
                r = self.hill.get(path)
                self.assertIn(r.status, statuses, r)
                self.assertNotIn(b"root:", r.body)
                self.assertNotIn(b"CMAKE_", r.body)
                if path.startswith("/api/"):
                    self.assert_json_error(r, r.status)
                else:
                    self.assertIn("text/html", r.header("content-type") or "", path)

    def test_wrong_methods_get_405(self):
        pid = self.seeded["crawler"]["id"]
        for method, path in (("PUT", "/api/programs"), ("GET", "/api/programs"), ("DELETE", "/api/standings"),
                             ("POST", "/api/standings"), ("POST", "/api/matches/1"), ("PATCH", "/api/programs/%d" % pid),
                             ("PUT", "/api/programs/%d" % pid), ("POST", "/api/queue"), ("DELETE", "/"),
                             ("POST", "/"), ("POST", "/queue"), ("PUT", "/submit"), ("POST", "/programs/%d" % pid)):
            with self.subTest(method=method, path=path):
                r = self.hill.request(method, path, b"{}" if method != "DELETE" else None)
                self.assertEqual(r.status, 405, r)
                if path.startswith("/api/"):
                    self.assert_json_error(r, 405)
        self.assertEqual(self.hill.get_json("/api/programs/%d" % pid)["id"], pid)

    def test_garbage_on_the_wire_is_survived(self):
        blobs = [
            b"\x00\x01\x02\xff\xfe garbage\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
            b"POST /api/programs HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999999999999999\r\n\r\n{",
            b"POST /api/programs HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
            b"GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + b"a" * 200000 + b"\r\n\r\n",
            b"GET /" + b"%" * 10000 + b" HTTP/1.1\r\n\r\n",
            b"POST /api/programs HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"na",  # then silence
        ]
        for blob in blobs:
            with socket.create_connection((self.hill.host, self.hill.port), timeout=10) as s:
                try:
                    s.sendall(blob)
                    s.shutdown(socket.SHUT_WR)
                    s.recv(4096)
                except OSError:
                    pass
            self.assertEqual(self.hill.get("/api/standings").status, 200, blob[:40])


class Limits(unittest.TestCase):
    """Each limit on a hill of its own: every request here comes from 127.0.0.1."""

    def start(self, settings, extra):
        self.tmp = tempfile.mkdtemp(prefix="kv-hill-limit-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        hill = Hill(ARGS.hill, os.path.join(self.tmp, "hill.db"), ARGS.web, settings, extra).start()
        self.addCleanup(lambda: self.assertEqual(hill.stop(), 0))
        return hill

    def test_the_per_address_limit_answers_429(self):
        hill = self.start(tiny(), ["--submit-limit", "3"])
        statuses = [hill.submit("p%d" % k, "flood", "DUB 0 3\n").status for k in range(3)]
        self.assertEqual(statuses, [202, 202, 202])
        for k in range(5):
            r = hill.submit("over%d" % k, "flood", "DUB 0 3\n")
            self.assertEqual(r.status, 429, r)
            self.assertTrue(r.json()["error"])
        hill.wait_idle()
        names = {s["name"] for s in hill.get_json("/api/standings")["standings"]}
        self.assertEqual(names, {"p0", "p1", "p2"})
        self.assertEqual(hill.get("/").status, 200, "reads are not limited")

    def test_the_queue_limit_answers_429_and_keeps_what_it_took(self):
        # Matches long enough that the queue fills faster than it empties.
        hill = self.start(["--size", "10", "--matches", "60", "--max-rounds", "40000", "--dub", "--seed", "3"],
                          ["--submit-limit", "1000", "--queue-limit", "2"])
        hill.threads = 1
        examples = hillkit.example_sources(ARGS.examples)
        accepted, refused = [], 0
        for k, (name, source) in enumerate(sorted(examples.items()) * 2):
            r = hill.submit("%s-%d" % (name, k), "queue", source)
            self.assertIn(r.status, (202, 429), r)
            if r.status == 202:
                accepted.append(r.json()["id"])
            else:
                refused += 1
                self.assertTrue(r.json()["error"])
            q = hill.get_json("/api/queue")
            self.assertLessEqual(len(q["queued"]), 2)
        self.assertGreater(refused, 0, "18 quick submissions never filled a queue of 2")
        for pid in accepted:
            self.assertIn(hill.get_json("/api/programs/%d" % pid)["state"], PROGRAM_STATES - {"withdrawn"})


class CommandLine(unittest.TestCase):
    """How kravlon-hill starts, refuses to start, and stops."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kv-hill-cli-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.db = os.path.join(self.tmp, "hill.db")

    def run_hill(self, args, timeout=30):
        return subprocess.run([ARGS.hill] + args, capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)

    def test_settings_of_an_existing_hill_cannot_change(self):
        hill = Hill(ARGS.hill, self.db, ARGS.web, tiny()).start()
        settings = hill.get_json("/api/standings")["settings"]
        self.assertEqual(hill.stop(), 0)
        cases = [("--size", "6", "size"), ("--matches", "3", "matches"), ("--max-rounds", "5", "round"),
                 ("--no-exe", None, "exe"), ("--limit", "3", "limit"), ("--seed", "9", "seed"),
                 ("--placement", "equal", "placement"), ("--min-gap", "50", "min-gap")]
        for option, value, word in cases:
            with self.subTest(option):
                changed = tiny()
                if value is None:
                    changed.append(option)
                elif option in changed:
                    changed[changed.index(option) + 1] = value
                else:
                    changed += [option, value]
                r = self.run_hill(["--db", self.db, "--listen", "127.0.0.1:0"] + changed)
                self.assertEqual(r.returncode, 1, r)
                self.assertRegex(r.stderr.lower(), word)
                self.assertEqual(r.stdout, "", "no address printed for a hill that did not start")
        # The same settings again, or none, open the hill as it was.
        again = Hill(ARGS.hill, self.db, ARGS.web, tiny()).start()
        self.assertEqual(again.get_json("/api/standings"), {"settings": settings, "standings": []})
        self.assertEqual(again.stop(), 0)
        plain = Hill(ARGS.hill, self.db, ARGS.web).start()
        self.assertEqual(plain.stop(), 0)

    def test_refusals_to_start(self):
        foreign = os.path.join(self.tmp, "notes.txt")
        with open(foreign, "w") as f:
            f.write("these are my notes, not a hill\n" * 100)
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        self.addCleanup(busy.close)
        cases = [
            ("a file that is no database", ["--db", foreign, "--listen", "127.0.0.1:0"], 1),
            ("a folder for a database", ["--db", self.tmp, "--listen", "127.0.0.1:0"], 1),
            ("a database in a missing folder", ["--db", os.path.join(self.tmp, "no", "such", "h.db"),
                                                "--listen", "127.0.0.1:0"], 1),
            ("a port in use", ["--db", self.db, "--listen", "127.0.0.1:%d" % busy.getsockname()[1]], 1),
            ("an unknown option", ["--db", self.db, "--fast"], 2),
            ("a listen address without a port", ["--db", self.db, "--listen", "127.0.0.1"], 2),
            ("a size of zero", ["--db", self.db, "--listen", "127.0.0.1:0", "--size", "0"], 2),
            ("a limit out of its range", ["--db", self.db, "--listen", "127.0.0.1:0", "--limit", "300"], 2),
            ("an unknown placement", ["--db", self.db, "--listen", "127.0.0.1:0", "--placement", "spread"], 2),
            ("a least gap the largest programs cannot keep", ["--db", self.db, "--listen", "127.0.0.1:0",
                                                              "--min-gap", "20000"], 2),
        ]
        for label, args, status in cases:
            with self.subTest(label):
                r = self.run_hill(args)
                self.assertEqual(r.returncode, status, r)
                self.assertTrue(r.stderr.strip(), "no message for " + label)
        with open(foreign) as f:
            self.assertEqual(f.read(), "these are my notes, not a hill\n" * 100, "the foreign file was changed")

    def test_sigint_stops_cleanly(self):
        hill = Hill(ARGS.hill, self.db, ARGS.web, tiny()).start()
        hill.submit_ok("one", "a", "DUB 0 3\n")
        hill.proc.send_signal(signal.SIGINT)
        self.assertEqual(hill.proc.wait(20), 0)
        hill.close_pipes()
        again = Hill(ARGS.hill, self.db, ARGS.web).start()
        again.wait_idle()
        self.assertEqual([s["name"] for s in again.get_json("/api/standings")["standings"]], ["one"])
        self.assertEqual(again.stop(), 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--hill", required=True)
    parser.add_argument("--run", required=True)
    parser.add_argument("--compile", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--web", default=None)
    ARGS, rest = parser.parse_known_args()
    for k in ("hill", "run", "compile", "examples", "web"):
        if getattr(ARGS, k):
            setattr(ARGS, k, os.path.abspath(getattr(ARGS, k)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
