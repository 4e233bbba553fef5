#!/usr/bin/env python3
"""Runs quoin_bench with the shell and the JSON baseline interleaved at random
within each of N repetitions and prints, per request, the median and min-max
CPU time per batch and per item of both sides and the ratio of the medians.

usage: quoin_ratio.py BENCH [REPETITIONS]"""
import json
import statistics
import subprocess
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bench, repetitions = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 10
    out = subprocess.run([bench, f"--benchmark_repetitions={repetitions}",
                          "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.2",
                          "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    runs = {}
    for run in json.loads(out)["benchmarks"]:
        if run.get("run_type") != "iteration":
            continue
        side, request = run["run_name"].split("/", 1)
        items = run["items_per_second"] * run["cpu_time"] / 1e9 if run["time_unit"] == "ns" else None
        runs.setdefault(request, {}).setdefault(side, []).append((run["cpu_time"], run["time_unit"], items))
    print(f"{'request':<12} {'items':>5}  {'shell per batch (median, min-max)':<36} {'baseline per batch':<36} "
          f"{'shell/item':>10} {'base/item':>10} {'ratio':>6}")
    for request, sides in runs.items():
        def figures(side):
            times = sorted(t for t, _, _ in sides[side])
            return statistics.median(times), times[0], times[-1], sides[side][0][2]
        shell, base = figures("Shell"), figures("Json")
        items = round(shell[3]) if shell[3] else 1

        def show(f):
            return f"{f[0] / 1000:9.2f} us ({f[1] / 1000:.2f}-{f[2] / 1000:.2f})"
        print(f"{request:<12} {items:>5}  {show(shell):<36} {show(base):<36} "
              f"{shell[0] / items / 1000:8.2f}us {base[0] / items / 1000:8.2f}us {shell[0] / base[0]:6.2f}")


if __name__ == "__main__":
    main()
