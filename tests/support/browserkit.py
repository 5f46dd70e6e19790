"""Headless Chromium for the tests and benchmarks that drive a page: Debian's
chromium and chromedriver through python3-selenium, started one way.

    from browserkit import Chromium, serve, wait_for
    browser = Chromium()              # browser.driver is the WebDriver
    server, url = serve(folder)       # a folder served on 127.0.0.1
    ...
    browser.quit(); server.shutdown()
"""
import functools
import http.server
import shutil
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

# The pages are our own, served from 127.0.0.1: no sandbox (Chromium cannot
# start it as root nor in most containers), nothing fetched from elsewhere
# (no QUIC, no background networking, updates or sync), a fresh profile.
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"]


class Chromium:
    """A headless Chromium with a profile of its own, removed by quit()."""

    def __init__(self, window="1400,1000", script_timeout=120, page_load_timeout=60):
        opts = Options()
        for flag in FLAGS + ["--window-size=" + window]:
            opts.add_argument(flag)
        self.profile = tempfile.mkdtemp(prefix="kv-chromium-")
        opts.add_argument("--user-data-dir=" + self.profile)
        opts.binary_location = "/usr/bin/chromium"
        try:
            self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
        except Exception:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise
        self.driver.set_script_timeout(script_timeout)
        self.driver.set_page_load_timeout(page_load_timeout)

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)


class _Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".js": "text/javascript", ".wasm": "application/wasm"}

    def log_message(self, *args):
        pass


def serve(folder):
    """Serves folder on 127.0.0.1 at a free port, on a thread of its own:
    (server, "http://127.0.0.1:PORT/"); server.shutdown() ends it."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(_Quiet, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/" % server.server_address[1]


def wait_for(condition, what, seconds=30, fail=None):
    """condition()'s first true value within seconds; else fail(message)
    (a test's self.fail), or AssertionError without one."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    message = "timed out waiting for " + what
    if fail:
        fail(message)
    raise AssertionError(message)
