#!/usr/bin/env python3
"""The web layer in a real browser: the embedded page loads and pushed
events reach it promptly and in order (no buffering on the way)."""
import os
import sys
import tempfile

from browser_driver import Browser, Program


def main():
    server = sys.argv[1]
    with Program([server]) as prog, Browser() as browser:
        browser.open(prog.url)
        browser.wait("return /^[0-9]+$/.test(document.getElementById('state').textContent)")
        first = int(browser.read("return document.getElementById('state').textContent"))
        # 20 events a second: ten more must arrive within a few seconds.
        browser.wait("return Number(document.getElementById('state').textContent) >= %d" % (first + 10), 5)
        with tempfile.TemporaryDirectory() as out:
            shot = os.path.join(out, "page.png")
            browser.screenshot(shot)
            with open(shot, "rb") as f:
                assert f.read(8) == b"\x89PNG\r\n\x1a\n", "screenshot is no PNG"
        errors = browser.console_errors()
        assert errors == [], errors
        status = prog.stop()
        assert status == 0, "server exit status %s" % status
    print("web browser test passed")


if __name__ == "__main__":
    main()
