#!/usr/bin/env python3
"""Runs csi_view_bench with one headless Chromium view attached and prints
its figures. The browser runs at the lowest priority: on the board it runs
on another machine, so its drawing must not compete with the capture here.
Usage: view_bench.py CSI_VIEW_BENCH [repetitions] [seconds]"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "tests"))
from browser_driver import Browser, Program  # noqa: E402


def main():
    argv = sys.argv[1:]
    if not argv:
        sys.exit(__doc__)
    with Program(argv) as bench:
        os.nice(19)  # inherited by chromedriver and Chromium, not by the benchmark
        with Browser() as browser:
            browser.open(bench.url)
            status = bench.wait_exit(3600)
        sys.stderr.write("".join(line for line in bench.stderr_lines if "serving on" not in line))
        return status


if __name__ == "__main__":
    sys.exit(main())
