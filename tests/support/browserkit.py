"""Headless Chromium for the tests and benchmarks that drive a page: Debian's
chromium and chromedriver through python3-selenium, started one way.

    from browserkit import Chromium, serve, wait_for
    browser = Chromium()              # browser.driver is the WebDriver
    server, url = serve(folder)       # a folder served on 127.0.0.1
    ...
    browser.quit(); server.shutdown()

The browser arena's tests share PageTest: the page served, one Chromium for
the test class, and the page opened as a first visit finds it.
"""
import functools
import http.server
import shutil
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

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


def store_page_state(driver, url, value=None):
    """Sets (None: empties) the page's stored state from another page of the
    same server, which keeps the page itself from writing its own state
    back over it when it is left."""
    driver.get(url + "no-such-page")
    driver.execute_script("localStorage.clear(); if (arguments[0] !== null) localStorage.setItem('kravlon.page', arguments[0]);",
                          value)


def open_page(driver, url, fragment="", fresh=True, fail=None):
    """The page at url (with a fragment), ready; fresh: as a first visit
    finds it, its stored state emptied first."""
    if fresh:
        store_page_state(driver, url)
    driver.get(url + ("#" + fragment if fragment else ""))
    if fragment and not fresh:
        driver.refresh()  # a fragment alone does not reload a page that is already open
    wait_for(lambda: driver.execute_script("return document.body.dataset.ready") == "true",
             "the page to become ready", 20, fail)


class PageTest(unittest.TestCase):
    """A test class over the page in the folder PAGE (the test's main sets
    it): the folder served, one Chromium, and self.tmp, all removed by class
    cleanups, which run even when setUpClass fails half-way."""
    PAGE = None
    TMP_PREFIX = "kv-web-"

    @classmethod
    def setUpClass(cls):
        cls.server, cls.url = serve(cls.PAGE)
        cls.addClassCleanup(cls.server.shutdown)
        cls.tmp = tempfile.mkdtemp(prefix=cls.TMP_PREFIX)
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.browser = Chromium()
        cls.addClassCleanup(cls.browser.quit)
        cls.driver = cls.browser.driver

    def store(self, value=None):
        store_page_state(self.driver, self.url, value)

    def open(self, fragment="", fresh=True):
        open_page(self.driver, self.url, fragment, fresh, self.fail)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def el(self, id_):
        return self.driver.find_element(By.ID, id_)

    def wait_for(self, condition, what, seconds=30):
        return wait_for(condition, what, seconds, self.fail)
