#!/usr/bin/env python3
"""Drives a page in headless Chromium for the browser tests.

Used as a module:

    from browser_driver import Program, Browser
    with Program([binary, "--serve", "0"]) as prog, Browser() as browser:
        browser.open(prog.url)
        browser.wait("return document.querySelector('#rate') !== null")
        value = browser.read("return document.querySelector('#rate').textContent")
        browser.screenshot("page.png")

or from the command line:

    browser_driver.py [--wait JS]... [--read JS]... [--screenshot PNG] -- PROGRAM ARGS...

which starts PROGRAM, waits for the URL it prints on standard error
("...: serving on http://..."), opens it, waits for every --wait condition
(JavaScript returning true), prints the value of every --read expression as a
JSON line, takes the screenshot and stops the program with SIGINT; then the
program's standard output and standard error follow on standard error. Exit
status 0 on success, 1 when a condition did not hold in time or the program
failed.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# Every flag the browser needs to run as root without a display, without
# reaching for anything beyond loopback.
CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-dev-shm-usage", "--window-size=1280,900",
]
URL_LINE = re.compile(r"serving on (http://\S+)")


class Program:
    """A program that serves a page; its URL is read from its standard error."""

    def __init__(self, argv, start_timeout=30, stdin=None, env=None):
        self.argv = argv
        self.start_timeout = start_timeout
        self.stdin = stdin
        self.env = env
        self.proc = None
        self.url = None
        self.stderr_lines = []
        self._url_ready = threading.Event()

    def __enter__(self):
        self.proc = subprocess.Popen(self.argv, stdin=self.stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=self.env)
        threading.Thread(target=self._read_stderr, daemon=True).start()
        self.stdout_lines = []
        threading.Thread(target=self._read_stdout, daemon=True).start()
        if not self._url_ready.wait(self.start_timeout) or self.url is None:
            self.stop()
            raise RuntimeError("program printed no URL: %s\n%s" % (self.argv, "".join(self.stderr_lines)))
        return self

    def __exit__(self, *exc):
        self.stop()

    def _read_stderr(self):
        for line in self.proc.stderr:
            self.stderr_lines.append(line)
            match = URL_LINE.search(line)
            if match and self.url is None:
                self.url = match.group(1)
                self._url_ready.set()
        self._url_ready.set()

    def _read_stdout(self):
        for line in self.proc.stdout:
            self.stdout_lines.append(line)

    def stop(self, timeout=30):
        """Ends the program like Ctrl-C; returns its exit status."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def wait_exit(self, timeout):
        return self.proc.wait(timeout)


class Browser:
    """Headless Chromium with a fresh profile, driven through chromedriver."""

    def __init__(self, timeout=20):
        self.timeout = timeout
        self.profile = None
        self.driver = None

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="browser-test-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in CHROMIUM_FLAGS + ["--user-data-dir=" + self.profile]:
            options.add_argument(flag)
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_page_load_timeout(self.timeout)
        self.driver.set_script_timeout(self.timeout)
        return self

    def __exit__(self, *exc):
        if self.driver is not None:
            self.driver.quit()
        if self.profile is not None:
            shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, url):
        self.driver.get(url)

    def read(self, script, *args):
        """Runs JavaScript in the page (a function body) and returns its value."""
        return self.driver.execute_script(script, *args)

    def wait(self, script, timeout=None, *args):
        """Polls a JavaScript condition until it is true; raises on timeout."""
        end = time.monotonic() + (timeout or self.timeout)
        while True:
            if self.read(script, *args):
                return
            if time.monotonic() > end:
                raise TimeoutError("condition did not hold: " + script)
            time.sleep(0.05)

    def click(self, css):
        self.driver.find_element("css selector", css).click()

    def select(self, css, value):
        """Picks an option of a <select> by value and tells the page."""
        self.read("const s = document.querySelector(arguments[0]); s.value = arguments[1];"
                  "s.dispatchEvent(new Event('change'));", css, value)

    def screenshot(self, path):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        if not self.driver.save_screenshot(path):
            raise RuntimeError("screenshot failed: " + path)

    def console_errors(self):
        return [e for e in self.driver.get_log("browser") if e.get("level") == "SEVERE"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wait", action="append", default=[], help="JavaScript condition to wait for")
    parser.add_argument("--read", action="append", default=[], help="JavaScript expression to print")
    parser.add_argument("--screenshot", help="PNG file to write")
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    argv = args.program[1:] if args.program[:1] == ["--"] else args.program
    if not argv:
        parser.error("no program to start")
    prog = Program(argv)
    status = 0
    try:
        with prog, Browser(args.timeout) as browser:
            browser.open(prog.url)
            for condition in args.wait:
                browser.wait("return Boolean(" + condition + ")")
            for expression in args.read:
                print(json.dumps(browser.read("return " + expression)), flush=True)
            if args.screenshot:
                browser.screenshot(args.screenshot)
            if prog.stop() != 0:
                print("browser_driver: the program ended with status %s" % prog.proc.returncode, file=sys.stderr)
                status = 1
    except (RuntimeError, TimeoutError) as error:
        print("browser_driver: %s" % error, file=sys.stderr)
        status = 1
    time.sleep(0.2)  # the reader threads take the last lines
    sys.stderr.write("".join(getattr(prog, "stdout_lines", [])) + "".join(prog.stderr_lines))
    return status


if __name__ == "__main__":
    sys.exit(main())
