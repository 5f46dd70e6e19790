"""What the hill's client tests and benchmarks share: a server on a fresh
database, plain HTTP requests, and the waits that poll the queue.

Every server is started on 127.0.0.1 with port 0 and found by the one line it
prints first; every wait has a deadline, so a server that hangs fails the
test instead of holding it up.
"""
import base64
import http.client
import json
import os
import re
import select
import signal
import subprocess
import time
import urllib.parse

ADDRESS_LINE = re.compile(r"^Kravlon hill: http://([0-9.]+):(\d+)/$")



def tiny(size=5, matches=2, max_rounds=2000):
    """Settings of a hill small enough that an evaluation takes well under a second."""
    return ["--size", str(size), "--matches", str(matches), "--max-rounds", str(max_rounds), "--dub", "--seed", "7"]


class HillError(AssertionError):
    pass


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def header(self, name):
        return self.headers.get(name.lower())

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def text(self):
        return self.body.decode("utf-8")

    def __repr__(self):
        return "<%d %r>" % (self.status, self.body[:300])


class Hill:
    """One kravlon-hill process on DB; start() waits for its address line."""

    def __init__(self, binary, db, web=None, settings=(), extra=(), threads=2):
        self.binary = binary
        self.db = db
        self.web = web
        self.settings = list(settings)
        self.extra = list(extra)
        self.threads = threads
        self.proc = None
        self.host = None
        self.port = None
        self.stderr_path = db + ".stderr"

    @property
    def url(self):
        return "http://%s:%d/" % (self.host, self.port)

    def command(self):
        cmd = [self.binary, "--db", self.db, "--listen", "127.0.0.1:0", "-j", str(self.threads)]
        cmd += ["--web", self.web] if self.web else []
        return cmd + self.settings + self.extra

    def start(self, timeout=30):
        self.stderr = open(self.stderr_path, "ab")
        self.proc = subprocess.Popen(self.command(), stdout=subprocess.PIPE, stderr=self.stderr, stdin=subprocess.DEVNULL)
        line = b""
        deadline = time.time() + timeout
        while not line.endswith(b"\n"):
            left = deadline - time.time()
            if left <= 0 or self.proc.poll() is not None:
                break
            ready, _, _ = select.select([self.proc.stdout], [], [], min(left, 0.2))
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 1)
                if not chunk:
                    break
                line += chunk
        m = ADDRESS_LINE.match(line.decode("utf-8", "replace").rstrip("\n"))
        if not m:
            self.kill()
            raise HillError("kravlon-hill printed %r instead of its address; stderr: %s" % (line, self.stderr_text()))
        self.host, self.port = m.group(1), int(m.group(2))
        return self

    def stderr_text(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")[-2000:]
        except OSError:
            return ""

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self, timeout=20):
        """SIGTERM and wait: returns the exit status (0 is a clean stop)."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise HillError("kravlon-hill did not stop within %d s of SIGTERM" % timeout)
        self.close_pipes()
        return self.proc.returncode

    def kill(self):
        """kill -9: no chance to tidy anything up."""
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self.close_pipes()

    def close_pipes(self):
        if self.proc is not None and self.proc.stdout:
            self.proc.stdout.close()
        if getattr(self, "stderr", None):
            self.stderr.close()
            self.stderr = None

    # HTTP -----------------------------------------------------------------

    def request(self, method, path, body=None, headers=None, timeout=30):
        """One request on a connection of its own. PATH goes out exactly as given."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            hdrs = dict(headers or {})
            if isinstance(body, (dict, list)):
                body = json.dumps(body).encode("utf-8")
                hdrs.setdefault("Content-Type", "application/json")
            elif isinstance(body, str):
                body = body.encode("utf-8")
            conn.putrequest(method, path, skip_accept_encoding=True)
            for k, v in hdrs.items():
                conn.putheader(k, v)
            if body is not None or method in ("POST", "PUT"):
                conn.putheader("Content-Length", str(len(body or b"")))
            conn.endheaders(body)
            r = conn.getresponse()
            data = r.read()
            return Response(r.status, {k.lower(): v for k, v in r.getheaders()}, data)
        finally:
            conn.close()

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def get_json(self, path):
        r = self.get(path)
        if r.status != 200:
            raise HillError("GET %s answered %r" % (path, r))
        return r.json()

    def submit(self, name, author, source=None, image=None, headers=None):
        body = {"name": name, "author": author}
        if source is not None:
            body["source"] = source
        if image is not None:
            body["image"] = base64.b64encode(image).decode("ascii")
        return self.request("POST", "/api/programs", body, headers=headers)

    def submit_ok(self, name, author, source):
        r = self.submit(name, author, source)
        if r.status != 202:
            raise HillError("submitting %r answered %r" % (name, r))
        return r.json()

    def submit_form(self, fields):
        """POST /submit as a browser sends the form (multipart/form-data)."""
        boundary = "----kravlon-test-boundary-7c1f"
        parts = []
        for k, v in fields.items():
            v = v.encode("utf-8") if isinstance(v, str) else v
            parts.append(b"--" + boundary.encode() + b"\r\nContent-Disposition: form-data; name=\"" + k.encode() +
                         b"\"\r\n\r\n" + v + b"\r\n")
        body = b"".join(parts) + b"--" + boundary.encode() + b"--\r\n"
        return self.request("POST", "/submit", body, {"Content-Type": "multipart/form-data; boundary=" + boundary})

    def queue_empty(self):
        q = self.get_json("/api/queue")
        return q.get("playing") is None and not q.get("queued")

    def wait_idle(self, timeout=120):
        """Until nothing is played or queued; fails after TIMEOUT seconds."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.queue_empty():
                return
            if not self.alive():
                raise HillError("kravlon-hill exited while evaluating: %s" % self.stderr_text())
            time.sleep(0.1)
        raise HillError("the queue did not empty within %d s: %s" % (timeout, self.get_json("/api/queue")))

    def wait_state(self, pid, states, timeout=120):
        deadline = time.time() + timeout
        while time.time() < deadline:
            p = self.get_json("/api/programs/%d" % pid)
            if p["state"] in states:
                return p
            time.sleep(0.1)
        raise HillError("program %d did not reach %s within %d s" % (pid, states, timeout))


def quote(text):
    return urllib.parse.quote(text, safe="")


def example_sources(folder):
    """{name: source text} of the example programs, by file name."""
    out = {}
    for f in sorted(os.listdir(folder)):
        if f.endswith(".kvs"):
            with open(os.path.join(folder, f), encoding="utf-8") as fh:
                out[f[:-4]] = fh.read()
    return out


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    k = min(len(s) - 1, max(0, int(round(p / 100.0 * len(s) + 0.5)) - 1))
    return s[k]


def standings_key(standings):
    """What two hills with the same submissions must agree on, ids aside."""
    return [(s["rank"], s["name"], s["author"], round(s["points_per_match"], 9), round(s["ci95"], 9), s["matches"])
            for s in standings["standings"]]
