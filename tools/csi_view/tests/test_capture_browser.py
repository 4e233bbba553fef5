#!/usr/bin/env python3
"""csi_capture --serve on the simulated driver, with one browser view and one
client that asks for the stream and never reads: the capture must keep every
record the simulator sent, and the page's final counters must equal them.
Usage: test_capture_browser.py CSI_CAPTURE_SIM WORKDIR"""
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import time
import urllib.parse

from browser_driver import Browser, Program

STATIONS = ["02:00:00:00:00:%02X" % i for i in range(1, 9)]


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def stalled_client(url):
    """Connects to the event stream with a tiny receive buffer and never reads."""
    parts = urllib.parse.urlsplit(url)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
    sock.connect((parts.hostname, parts.port))
    sock.sendall(b"GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n")
    return sock


def line_number(lines, pattern):
    for line in lines:
        match = re.search(pattern, line)
        if match:
            return int(match.group(1))
    raise AssertionError("no line matching %r in:\n%s" % (pattern, "".join(lines)))


def main():
    capture, work = sys.argv[1:3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # A bad --serve value is a usage error, refused before the device is touched.
    for bad in ("70000", "example.org:80", "[::1]8080"):
        result = subprocess.run([capture, "--serve", bad, "-s", STATIONS[0]], capture_output=True, text=True,
                                timeout=30)
        check(result.returncode == 2, "--serve %s: status %d" % (bad, result.returncode))
        check(result.stderr.splitlines()[0] == "%s: bad value for -S: %s" % (capture, bad), result.stderr)
    port = str(random.randint(30000, 50000))
    argv = [capture, "--serve", "0", "-p", port, "-o", os.path.join(work, "cap.bin"), "-t", "6", "-q"]
    for mac in STATIONS:
        argv += ["-s", mac + ";;;2"]  # 500 records/s each, 4000 in all
    with Browser() as browser, Program(argv) as prog:
        stalled = stalled_client(prog.url)
        browser.open(prog.url)
        browser.wait("return Number(document.getElementById('received').textContent) > 0", 10)
        browser.wait("return document.getElementById('viewers').textContent === '2'", 5)
        status = prog.wait_exit(30)
        check(status == 0, "csi_capture exit status %s:\n%s" % (status, "".join(prog.stderr_lines)))
        time.sleep(0.5)  # let the reader threads take the last lines
        captured = line_number(prog.stdout_lines, r"^captured (\d+) records")
        generated = line_number(prog.stdout_lines, r"^qdv-sim: generated (\d+) records")
        check(captured == generated, "captured %d of %d records" % (captured, generated))

        # The page keeps the final counters the view sent before it stopped.
        browser.wait("return document.getElementById('conn').textContent === 'disconnected'", 10)
        counters = browser.read("return liveView.counters")
        received = sum(s["received"] for s in counters["stations"])
        check(sorted(s["mac"] for s in counters["stations"]) == STATIONS, "stations %s" % counters["stations"])
        check(received == generated, "page shows %d received of %d" % (received, generated))
        check(counters["lost"] == 0 and counters["duplicated"] == 0, "page shows loss: %s" % counters)
        # The stalled client did hold frames up: they were dropped for it.
        check(counters["frames_dropped"] > 0, "the stalled client never filled its queue")
        stalled.close()
    print("csi_capture --serve browser test passed: %d records, none lost" % generated)


if __name__ == "__main__":
    main()
