#!/usr/bin/env python3
"""csi_view in headless Chromium: a synthesised capture with two stations,
two receive chains, gaps, duplicates and errors is replayed; the page's
counters must equal what the file holds, the heatmap must show the channel
and move while records come, station and chain switching and pause must work.
Usage: test_view_browser.py CSI_VIEW CSI_SYNTH WORKDIR"""
import os
import shutil
import subprocess
import sys
import time

from browser_driver import Browser, Program
from records import amplitudes, expected_counters, read_records

STATION_1 = "02:00:00:00:00:01"
STATION_2 = "02:00:00:00:00:02"

# A short fingerprint of the heatmap's pixels and the number of colours in it.
HEATMAP = """
const c = document.getElementById('heatmap');
const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
let h = 0; const colours = new Set();
for (let i = 0; i < d.length; i += 4) {
  const v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
  colours.add(v); h = (h * 31 + v) >>> 0;
}
return [h, colours.size];"""

LATEST = """const s = liveView.stations.get(liveView.selected);
return s && s.rows.length ? s.rows[s.rows.length - 1] : null;"""

COUNTER_IDS = {"received": "received", "good": "good", "bad": "bad", "checksum": "bad-checksum",
               "noack": "bad-noack", "read": "bad-read", "ps": "bad-ps", "generic": "bad-generic"}


def shown(browser, element_id):
    return browser.read("return document.getElementById(arguments[0]).textContent", element_id)


def shown_counters(browser):
    return {name: int(shown(browser, eid)) for name, eid in COUNTER_IDS.items()}


def wait_heatmap_changes(browser, before, timeout=5):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        now = browser.read(HEATMAP)
        if now[0] != before[0]:
            return now
        time.sleep(0.05)
    raise AssertionError("heatmap did not change")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def main():
    view, synth, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    capture = os.path.join(work, "two.bin")
    # 15 s of recording at 100 records/s per station, replayed in 7.5 s.
    subprocess.run([synth, "-o", capture, "-n", "3000", "-S", "2", "--nrx", "2", "-B", "40",
                    "--gap-every", "100:2", "--dup-every", "170", "--error-every", "90"],
                   check=True, stdout=subprocess.DEVNULL)
    records = read_records(capture)
    stations, lost, duplicated = expected_counters(records)

    # The browser first: the replay starts with the program.
    with Browser() as browser, Program([view, "--serve", "0", "--speed", "2", capture]) as prog:
        browser.open(prog.url)
        # The heatmap fills in with more than a handful of colours and keeps moving.
        browser.wait("const [h, n] = (function() {%s})(); return n > 20;" % HEATMAP, 10)
        # The page shows whichever station reached it first (which one depends on
        # timing, notably under an emulator); the rest of the test looks at station 1.
        check(browser.read("return liveView.selected") in (STATION_1, STATION_2), "no station selected")
        if browser.read("return liveView.selected") != STATION_1:
            browser.wait("return [...document.querySelectorAll('#station option')].some(o => o.value === '%s')"
                         % STATION_1, 10)
            browser.select("#station", STATION_1)
        first = browser.read(HEATMAP)
        second = wait_heatmap_changes(browser, first)
        wait_heatmap_changes(browser, second)

        # Paused, nothing on the page moves while records keep coming.
        browser.click("#pause")
        paused_at = (browser.read(HEATMAP), shown(browser, "received"))
        time.sleep(0.6)
        check((browser.read(HEATMAP), shown(browser, "received")) == paused_at, "page moved while paused")
        browser.click("#pause")
        wait_heatmap_changes(browser, paused_at[0])

        # At the end of the replay every counter equals what the file holds.
        expected_1 = stations[STATION_1]
        browser.wait("return document.getElementById('received').textContent === '%d'" % expected_1["received"], 20)
        time.sleep(0.3)
        check(shown_counters(browser) == expected_1, "station 1: %s != %s" % (shown_counters(browser), expected_1))
        check(int(shown(browser, "lost")) == lost, "lost %s != %d" % (shown(browser, "lost"), lost))
        check(int(shown(browser, "duplicated")) == duplicated,
              "duplicated %s != %d" % (shown(browser, "duplicated"), duplicated))
        check(lost > 0 and duplicated > 0 and expected_1["bad"] > 0, "fixture lacks gaps, duplicates or errors")

        # The latest amplitudes are those of the record the frame names.
        def check_latest(mac, chain):
            frame = browser.read(LATEST)
            check(frame["mac"] == mac, "latest frame of %s is from %s" % (mac, frame["mac"]))
            record = next(r for r in records if r["mac"] == mac and r["id"] == frame["id"])
            want = amplitudes(record, chain)
            got = frame["amp"][chain]
            check(len(got) == len(want) and
                  all(abs(g - w) <= 1e-4 * max(w, 1) for g, w in zip(got, want)),
                  "amplitudes of %s record %d chain %d differ" % (mac, frame["id"], chain))
            check(int(shown(browser, "rssi")) == record["rssi"], "RSSI differs")

        check_latest(STATION_1, 0)
        before_switch = browser.read(HEATMAP)

        # Station switching: the counters and the heatmap follow the choice.
        browser.select("#station", STATION_2)
        browser.wait("return document.getElementById('received').textContent === '%d'"
                     % stations[STATION_2]["received"], 5)
        check(shown_counters(browser) == stations[STATION_2], "station 2 counters differ")
        station_2 = wait_heatmap_changes(browser, before_switch)
        check_latest(STATION_2, 0)

        # Receive chain switching redraws from the other chain's amplitudes.
        browser.select("#chain", "1")
        wait_heatmap_changes(browser, station_2)
        check_latest(STATION_2, 1)

        browser.screenshot(os.path.join(work, "view.png"))
        errors = browser.console_errors()
        check(errors == [], "console errors: %s" % errors)
        status = prog.stop()
        check(status == 0, "csi_view exit status %s" % status)
    print("csi_view browser test passed")


if __name__ == "__main__":
    main()
