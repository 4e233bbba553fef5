#!/usr/bin/python3
"""Drives the tuning page of tuning_host --http in headless Chromium and checks
its effects with plain JSON requests to the same host:
- every value shape gets its editor, which gives the value back unchanged;
- a value changed in the page reads back changed;
- an out-of-range value shows the shell's message beside its key and changes nothing;
- export, reset and import through the page restore the exact settings text;
- the streaming switch starts streaming, and a register poked through the
  page peeks back;
- a colour-correction text is imported, a bad one refused with the shell's
  message; the exposure statistics refresh by themselves;
- with --require-token, requests without the printed token are refused and
  the page opened with it works.
Optionally leaves a screenshot of the page. Bounded: every wait has a limit.

usage: tuning_page_test.py HOST_PROGRAM SCRATCH_DIR [SCREENSHOT]"""
import base64
import json
import os
import sys
import time
import urllib.error
import urllib.request

from browser_driver import Browser, Program

WAIT = 20  # seconds, the most any page step may take


def until(condition, seconds=WAIT):
    """Polls a condition on this side (files, the host) within a bound."""
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            raise TimeoutError("condition did not hold within %d s" % seconds)
        time.sleep(0.05)


class Host(Program):
    """tuning_host serving the page on a free loopback port; plain JSON
    requests go to the same route the page uses."""

    def __init__(self, program, *extra):
        super().__init__([program, "--http", "127.0.0.1:0", "--max-seconds", "300", *extra])

    def __enter__(self):
        super().__enter__()
        self.base = self.url.split("?", 1)[0].rstrip("/") + "/"
        query = self.url.split("?", 1)[1] if "?" in self.url else ""
        self.token = dict(part.split("=", 1) for part in query.split("&") if "=" in part).get("token")
        return self

    def post(self, body, token=None):
        """One plain JSON request; answers (HTTP status, reply text)."""
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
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


def text_of(browser, element_id):
    return browser.read("return document.getElementById(arguments[0]).textContent", element_id)


def row(browser, key):
    return browser.driver.find_element("css selector", f'#keys tr[data-key="{key}"]')


def open_block(browser, category):
    browser.driver.find_element("xpath", f'//nav[@id="categories"]/button[text()="{category}"]').click()
    browser.wait("return document.getElementById('block-title').textContent === arguments[0]"
                 " && document.querySelector('#keys tr[data-key]') !== null"
                 " && !document.getElementById('apply').disabled", WAIT, category)


def set_field(browser, category, key, text):
    open_block(browser, category)
    field = row(browser, key).find_element("css selector", "input")
    field.clear()
    field.send_keys(text)
    browser.click("#apply")
    browser.wait("return document.getElementById('block-note').textContent.startsWith('applied')", WAIT)
    return row(browser, key).find_element("css selector", "td.messages").text


def check(failures, name, got, want):
    if got != want:
        failures.append(f"{name}\n  want {want!r:.300}\n  got  {got!r:.300}")


def wait_text(browser, element_id, test, value):
    """Waits until the element's text equals (test "is") or starts with (test "starts") value."""
    script = ("const t = document.getElementById(arguments[0]).textContent;"
              "return arguments[1] === 'is' ? t === arguments[2] : t.startsWith(arguments[2]);")
    browser.wait(script, WAIT, element_id, test, value)


def type_into(browser, element_id, text):
    field = browser.driver.find_element("id", element_id)
    field.clear()
    field.send_keys(text)


def wait_ready(browser):
    browser.wait("return document.body.dataset.ready === '1'", WAIT)


def page_cases(browser, host, scratch, failures):
    browser.driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": scratch})
    browser.open(host.url)
    wait_ready(browser)
    check(failures, "categories learned", text_of(browser, "status"), "35 categories")

    # every value shape gets its editor, which gives the value back unchanged
    shapes = [  # value, editor element, read-only, write-only
        (True, "INPUT", False, False), (3.5, "INPUT", False, False), ("text", "INPUT", False, False),
        ([1, 2, 3], "DIV", False, False), ([[1, 2], [3, 4]], "DIV", False, False),
        ({"mean": [1]}, "PRE", True, False), (None, "INPUT", False, True),
        (["data:text/txt;base64,QUJD"], "SPAN", False, False),
    ]
    got = browser.read("""
        return arguments[0].map((value) => {
          const editor = makeEditor(value, () => {});
          const back = editor.get && !editor.writeOnly ? editor.get() : value;
          return [editor.node.tagName, Boolean(editor.readOnly), Boolean(editor.writeOnly), JSON.stringify(back)];
        });""", [shape[0] for shape in shapes])
    want = [[tag, ro, wo, json.dumps(value, separators=(",", ":"))
             if not isinstance(value, list) or not str(value[0]).startswith("data:") else "[null]"]
            for value, tag, ro, wo in shapes]
    check(failures, "editors by shape", got, want)

    # the streaming switch starts the driver
    if not browser.read("return document.getElementById('switch-isStream').checked"):
        browser.click("#switch-isStream")
    wait_text(browser, "switch-messages", "is", "isStream set")
    check(failures, "streaming switched on", host.value("IPT", "isStream"), True)

    # a value changed in the page reads back changed
    check(failures, "setPoint message", set_field(browser, "AE_3", "setPoint", "42.25"), "applied")
    check(failures, "setPoint read back", host.value("AE_3", "setPoint"), 42.25)

    # out of range: the shell's message beside the key, the value kept
    check(failures, "tableIndex message", set_field(browser, "A2DNR_3", "tableIndex", "25"), "Shell: Out of range")
    check(failures, "tableIndex kept", host.value("A2DNR_3", "tableIndex"), 0)

    # a register poked, then peeked
    type_into(browser, "reg-address", "0x100")
    type_into(browser, "reg-value", "C0FFEE")
    browser.click("#poke")
    wait_text(browser, "reg-messages", "is", "written")
    type_into(browser, "reg-value", "")
    browser.click("#peek")
    wait_text(browser, "reg-messages", "starts", "read")
    check(failures, "peek", browser.read("return document.getElementById('reg-value').value"), "00C0FFEE")

    # export, reset, import: the settings text comes back exactly
    before = host.settings_text()
    exported = os.path.join(scratch, "settings.json")
    if os.path.exists(exported):
        os.remove(exported)
    browser.click("#export")
    until(lambda: os.path.exists(exported) and os.path.getsize(exported) == len(before.encode()))
    with open(exported) as f:
        check(failures, "exported file", f.read(), before)
    browser.click("#reset")
    wait_text(browser, "setting-messages", "is", "reset to defaults")
    check(failures, "setPoint after reset", host.value("AE_3", "setPoint"), 50.0)
    browser.driver.find_element("id", "import").send_keys(exported)
    wait_text(browser, "setting-messages", "is", "imported settings.json")
    check(failures, "settings after import", host.settings_text(), before)

    # colour-correction text: a good file is taken, a bad one refused with the shell's message
    good = os.path.join(scratch, "ccm.txt")
    with open(good, "w") as f:
        f.write("ccMatrix 2 0 0 0 2 0 0 0 2\nccOffset 1 2 3\n")
    browser.driver.find_element("id", "ccm-import").send_keys(good)
    wait_text(browser, "ccm-messages", "is", "imported ccm.txt")
    check(failures, "ccOffset after import", host.value("CCM", "ccOffset"), [1.0, 2.0, 3.0])
    bad = os.path.join(scratch, "bad.txt")
    with open(bad, "w") as f:
        f.write("ccMatrix 1 2\n")
    browser.driver.find_element("id", "ccm-import").send_keys(bad)
    wait_text(browser, "ccm-messages", "is", "Shell: Wrong configuration")
    check(failures, "ccOffset after a refused import", host.value("CCM", "ccOffset"), [1.0, 2.0, 3.0])

    # the exposure statistics refresh by themselves while streaming
    browser.wait("return document.getElementById('stats').textContent.startsWith('{\"mean\"')"
                 " && document.getElementById('stats-messages').textContent === ''", WAIT)

    # a request beyond the item bound is refused whole, with the reason
    status, text = host.post(json.dumps([{"category": "AE_3", "key": "setPoint"}] * 65), host.token)
    check(failures, "65 items", (status, text),
          (413, '{"error":14,"text":"Overflow","reason":"a request holds at most 64 items; nothing was done"}'))
    # HTTP statuses follow who answered, not the reply text: the shell echoes
    # a client's own "error" member in a good reply; a text that is not JSON is 400
    echoed = '{"error":1,"category":"AE_3","key":"setPoint"}'
    check(failures, "echoed error member", host.post(echoed, host.token),
          (200, '{"error":1,"category":"AE_3","key":"setPoint","value":{"current":42.25}}'))
    check(failures, "not JSON", host.post("[1,", host.token), (400, '{"error":4,"text":"Invalid format"}'))


def token_cases(program, failures):
    with Host(program, "--require-token") as host:
        if not host.token:
            failures.append(f"--require-token: no token in the printed address {host.url}")
            return
        read = '{"category":"AE_3","key":"setPoint"}'
        check(failures, "request without token", host.post(read)[0], 403)
        check(failures, "request with a wrong token", host.post(read, "0" * len(host.token))[0], 403)
        check(failures, "request with the token", host.post(read, host.token)[0], 200)
        with Browser(WAIT) as browser:
            browser.open(host.base)
            check(failures, "page without token",
                  browser.read("return document.body.textContent.includes('Forbidden')"), True)
            browser.open(host.url)
            wait_ready(browser)
            check(failures, "page with token", text_of(browser, "status"), "35 categories")


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    program, scratch = sys.argv[1:3]
    scratch = os.path.abspath(scratch)
    os.makedirs(scratch, exist_ok=True)
    failures = []
    with Host(program) as host, Browser(WAIT) as browser:
        page_cases(browser, host, scratch, failures)
        if len(sys.argv) == 4:
            open_block(browser, "AE_3")
            browser.read("window.scrollTo(0, 0)")
            browser.screenshot(sys.argv[3])
        errors = [e for e in browser.console_errors() if "api/shell" not in e.get("message", "")]
        check(failures, "console errors", errors, [])
        check(failures, "exit status on Ctrl-C", host.stop(), 0)
    token_cases(program, failures)
    for failure in failures:
        print("FAIL", failure)
    print(f"tuning page: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
