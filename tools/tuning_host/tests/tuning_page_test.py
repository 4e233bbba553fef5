#!/usr/bin/python3
"""Drives the tuning page of tuning_host --http in headless Chromium and checks
its effects with plain JSON requests to the same host:
- a value changed in the page reads back changed;
- an out-of-range value shows the shell's message beside its key and changes nothing;
- export, reset and import through the page restore the exact settings text;
- the streaming switch starts streaming, and a register poked through the
  page peeks back;
- with --require-token, requests without the printed token are refused and
  the page opened with it works.
Optionally leaves a screenshot of the page. Bounded: every wait has a limit.

usage: tuning_page_test.py HOST_PROGRAM SCRATCH_DIR [SCREENSHOT]"""
import base64
import json
import os
import re
import subprocess
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_driver  # noqa: E402

WAIT = 20  # seconds, the most any page step may take


class Host:
    """A tuning_host serving the page on a free loopback port."""

    def __init__(self, program, *extra):
        self.process = subprocess.Popen([program, "--http", "127.0.0.1:0", "--max-seconds", "300", *extra],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.url = None
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline and self.url is None:
            line = self.process.stdout.readline()
            if not line:
                break
            found = re.search(r"(http://\S+)", line)
            if found:
                self.url = found.group(1)
        if self.url is None:
            raise RuntimeError("tuning_host printed no page address")
        self.base = self.url.split("?", 1)[0].rstrip("/") + "/"
        query = self.url.split("?", 1)[1] if "?" in self.url else ""
        self.token = dict(part.split("=", 1) for part in query.split("&") if "=" in part).get("token")

    def post(self, body, token=None):
        """One plain JSON request; answers (HTTP status, reply text)."""
        headers = {"Content-Type": "application/json"}
        if token:
            headers["X-Tuning-Token"] = token
        request = urllib.request.Request(self.base + "api/shell", data=body.encode(), headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=WAIT) as response:
                return response.status, response.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()

    def ask(self, item):
        status, text = self.post(json.dumps(item), self.token)
        if status != 200:
            raise RuntimeError(f"HTTP {status}: {text}")
        return json.loads(text)

    def value(self, category, key):
        return self.ask({"category": category, "key": key})["value"]["current"]

    def settings_text(self):
        url = self.value("ST", "setting")[0]
        return base64.b64decode(url.split(",", 1)[1]).decode()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def row(browser, key):
    return browser.find_element("css selector", f'#keys tr[data-key="{key}"]')


def open_block(browser, category):
    browser.find_element("xpath", f'//nav[@id="categories"]/button[text()="{category}"]').click()
    page_driver.wait_until(browser, lambda: browser.find_element("id", "block-title").text == category
                           and browser.find_elements("css selector", "#keys tr[data-key]")
                           and not browser.find_element("id", "apply").get_attribute("disabled"), WAIT)


def set_field(browser, category, key, text):
    open_block(browser, category)
    field = row(browser, key).find_element("css selector", "input")
    field.clear()
    field.send_keys(text)
    browser.find_element("id", "apply").click()
    page_driver.wait_until(browser, lambda: "applied" in browser.find_element("id", "block-note").text, WAIT)
    return row(browser, key).find_element("css selector", "td.messages").text


def check(failures, name, got, want):
    if got != want:
        failures.append(f"{name}\n  want {want!r:.300}\n  got  {got!r:.300}")


def page_cases(browser, host, scratch, failures):
    browser.get(host.url)
    page_driver.wait_until(browser, lambda: browser.execute_script("return document.body.dataset.ready") == "1", WAIT)
    check(failures, "categories learned", browser.find_element("id", "status").text, "35 categories")

    # a value changed in the page reads back changed
    check(failures, "setPoint message", set_field(browser, "AE_3", "setPoint", "42.25"), "applied")
    check(failures, "setPoint read back", host.value("AE_3", "setPoint"), 42.25)

    # out of range: the shell's message beside the key, the value kept
    check(failures, "tableIndex message", set_field(browser, "A2DNR_3", "tableIndex", "25"), "Shell: Out of range")
    check(failures, "tableIndex kept", host.value("A2DNR_3", "tableIndex"), 0)

    # export, change, reset, import: the settings text comes back exactly
    before = host.settings_text()
    for name in os.listdir(scratch):
        os.remove(os.path.join(scratch, name))
    browser.find_element("id", "export").click()
    exported = os.path.join(scratch, "settings.json")
    page_driver.wait_until(browser, lambda: os.path.exists(exported) and os.path.getsize(exported) > 0, WAIT)
    with open(exported) as f:
        check(failures, "exported file", f.read(), before)
    browser.find_element("id", "reset").click()
    page_driver.wait_until(browser, lambda: "reset" in browser.find_element("id", "setting-messages").text, WAIT)
    check(failures, "setPoint after reset", host.value("AE_3", "setPoint"), 50.0)
    browser.find_element("id", "import").send_keys(exported)
    page_driver.wait_until(browser, lambda: "imported" in browser.find_element("id", "setting-messages").text, WAIT)
    check(failures, "settings after import", host.settings_text(), before)

    # the streaming switch starts the driver; register poke, then peek
    if not browser.find_element("id", "switch-isStream").is_selected():
        browser.find_element("id", "switch-isStream").click()
    page_driver.wait_until(browser, lambda: "isStream set" in browser.find_element("id", "switch-messages").text, WAIT)
    check(failures, "streaming switched on", host.value("IPT", "isStream"), True)
    browser.find_element("id", "reg-address").clear()
    browser.find_element("id", "reg-address").send_keys("0x100")
    browser.find_element("id", "reg-value").clear()
    browser.find_element("id", "reg-value").send_keys("C0FFEE")
    browser.find_element("id", "poke").click()
    page_driver.wait_until(browser, lambda: browser.find_element("id", "reg-messages").text == "written", WAIT)
    browser.find_element("id", "reg-value").clear()
    browser.find_element("id", "peek").click()
    page_driver.wait_until(browser, lambda: browser.find_element("id", "reg-messages").text.startswith("read"), WAIT)
    check(failures, "peek", browser.find_element("id", "reg-value").get_attribute("value"), "00C0FFEE")


def token_cases(program, scratch, failures):
    host = Host(program, "--require-token")
    try:
        if not host.token:
            failures.append(f"--require-token: no token in the printed address {host.url}")
            return
        read = '{"category":"AE_3","key":"setPoint"}'
        check(failures, "request without token", host.post(read)[0], 403)
        check(failures, "request with a wrong token", host.post(read, "x" + host.token)[0], 403)
        check(failures, "request with the token", host.post(read, host.token)[0], 200)
        with page_driver.browser(scratch) as browser:
            browser.get(host.base)
            page_driver.wait_until(browser, lambda: "cannot reach" in browser.find_element("id", "status").text, WAIT)
            browser.get(host.url)
            page_driver.wait_until(browser,
                                   lambda: browser.execute_script("return document.body.dataset.ready") == "1", WAIT)
    finally:
        host.stop()


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    program, scratch = sys.argv[1:3]
    os.makedirs(scratch, exist_ok=True)
    failures = []
    host = Host(program)
    try:
        with page_driver.browser(scratch) as browser:
            page_cases(browser, host, scratch, failures)
            if len(sys.argv) == 4:
                open_block(browser, "AE_3")
                browser.save_screenshot(sys.argv[3])
    finally:
        host.stop()
    token_cases(program, scratch, failures)
    for failure in failures:
        print("FAIL", failure)
    print(f"tuning page: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
