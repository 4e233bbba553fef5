#!/usr/bin/env python3
"""Render benchmark: plinthar against Debian's vkcube-wayland under one private
headless compositor on the software Vulkan driver, 512x512, FIFO and MAILBOX,
plus plinthar offscreen. Reports frames per second and CPU seconds per frame.

Set-up costs (pipeline compilation, texture upload) are taken out by running
every case at N and 2N frames and using the difference. A heap-counting run
shows the allocations per frame made by plinthar's own code in the frame loop.

Usage: bench_render.py [build-dir] [--frames N]
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def start_compositor(runtime_dir, socket):
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime_dir)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("DISPLAY", None)
    log = open(os.path.join(runtime_dir, "weston.log"), "w")
    proc = subprocess.Popen(
        ["weston", "--backend=headless-backend.so", "--use-pixman", "--idle-time=0",
         "--width=800", "--height=600", "--socket=" + socket],
        env=env, stdout=log, stderr=log, cwd=runtime_dir)
    lock = os.path.join(runtime_dir, socket + ".lock")
    for _ in range(1000):
        if os.path.exists(lock) and "weston-desktop-shell" in open(log.name).read():
            time.sleep(0.3)
            return proc
        if proc.poll() is not None:
            break
        time.sleep(0.01)
    raise RuntimeError("headless compositor did not start; see " + log.name)


def timed_run(argv, env):
    """Wall seconds and CPU seconds (user + system, all threads) of one run."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s ended with status %d" % (argv, os.waitstatus_to_exitcode(status)))
    return wall, usage.ru_utime + usage.ru_stime


def per_frame(make_argv, frames, env, repeats=5):
    """Frames per second and CPU seconds per frame from runs at N and 2N frames (best of `repeats`)."""
    short = min((timed_run(make_argv(frames), env) for _ in range(repeats)), key=lambda r: r[1])
    long = min((timed_run(make_argv(2 * frames), env) for _ in range(repeats)), key=lambda r: r[1])
    wall = max(long[0] - short[0], 1e-9)
    cpu = max(long[1] - short[1], 0.0)
    return frames / wall, cpu / frames


def heap_counts(argv, env, preload, out_file):
    env = dict(env, LD_PRELOAD=preload, HEAPCOUNT_OUT=out_file)
    subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    total, own = map(int, open(out_file).read().split())
    return total, own


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", nargs="?", default=os.environ.get("VORN_BUILD", os.path.join(ROOT, "build/default")))
    parser.add_argument("--frames", type=int, default=500)
    args = parser.parse_args()

    plinthar = os.path.join(args.build_dir, "render_test", "plinthar")
    if not os.access(plinthar, os.X_OK):
        sys.exit("plinthar not built: " + plinthar)
    vkcube = shutil.which("vkcube-wayland")
    if not vkcube:
        sys.exit("vkcube-wayland not found (Debian package vulkan-tools)")

    work = tempfile.mkdtemp(prefix="plinthar-bench-")
    os.chmod(work, 0o700)
    socket = "plinthar-bench"
    env = dict(os.environ, XDG_RUNTIME_DIR=work, WAYLAND_DISPLAY=socket)
    for var in ("VK_INSTANCE_LAYERS", "VK_LOADER_DEBUG", "LD_PRELOAD"):
        env.pop(var, None)
    compositor = start_compositor(work, socket)
    try:
        n = args.frames
        modes = {"FIFO": ("fifo", 2), "MAILBOX": ("mailbox", 1)}
        rows = []
        for name, (plinthar_mode, vk_mode) in modes.items():
            rows.append(("plinthar", name) + per_frame(
                lambda f: [plinthar, "-q", "-p", plinthar_mode, "-w", "512", "-h", "512", str(f)], n, env))
            rows.append(("vkcube", name) + per_frame(
                lambda f: [vkcube, "--c", str(f), "--present_mode", str(vk_mode), "--width", "512",
                           "--height", "512"], n, env))
        rows.append(("plinthar", "offscreen") + per_frame(lambda f: [plinthar, "-q", "-o", str(f)], n, env))

        print("Render benchmark: %d vs %d frames per case, 512x512, software Vulkan driver, headless compositor" % (n, 2 * n))
        print("%-10s %-10s %12s %18s" % ("program", "mode", "frames/s", "CPU ms/frame"))
        for program, mode, fps, cpu in rows:
            print("%-10s %-10s %12.1f %18.3f" % (program, mode, fps, cpu * 1000))
        for mode in modes:
            ours = next(r[3] for r in rows if r[0] == "plinthar" and r[1] == mode)
            theirs = next(r[3] for r in rows if r[0] == "vkcube" and r[1] == mode)
            print("%s: plinthar CPU per frame is %.0f%% of vkcube's (%s)" %
                  (mode, 100.0 * ours / theirs if theirs else float("nan"),
                   "within budget" if ours <= theirs else "OVER BUDGET"))

        # Heap counting: the same run at N and 2N frames; the difference is per-frame allocation.
        preload = os.path.join(work, "heapcount.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", preload, os.path.join(HERE, "heapcount.c")], check=True)
        print("\nHeap allocations per frame (difference of runs at %d and %d frames):" % (n, 2 * n))
        for label, argv in (("offscreen", lambda f: [plinthar, "-q", "-o", str(f)]),
                            ("windowed MAILBOX", lambda f: [plinthar, "-q", "-p", "mailbox", str(f)])):
            total_a, own_a = heap_counts(argv(n), env, preload, os.path.join(work, "heap.txt"))
            total_b, own_b = heap_counts(argv(2 * n), env, preload, os.path.join(work, "heap.txt"))
            print("  %-17s plinthar's own code: %.3f   whole process (driver, loader, Wayland): %.3f" %
                  (label, (own_b - own_a) / n, (total_b - total_a) / n))
    finally:
        compositor.send_signal(signal.SIGTERM)
        try:
            compositor.wait(timeout=10)
        except subprocess.TimeoutExpired:
            compositor.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
