#!/usr/bin/env python3
"""Render benchmark: the application's own CPU cost per frame, plinthar against
Debian's vkcube-wayland, under one private headless compositor on the software
Vulkan driver, 512x512, FIFO and MAILBOX.

Method. On lavapipe nearly all CPU is the software rasteriser, and vkcube draws
several times more pixels than plinthar's scene, so whole-process CPU compares
scenes, not programs. What the program itself costs is the work of the thread
that drives the frames (the main thread: events, acquire, fence wait, uniform
update, submit, present). A preloaded hook (presenthook.c) wraps
vkQueuePresentKHR in both programs alike and samples that thread's CPU clock,
the process CPU clock and the wall clock after every present from frame W on;
the figures cover frames W..N of one run, so set-up (pipeline compilation,
texture upload) lies outside the window and nothing is subtracted. Each
repetition runs both programs back to back in each mode, alternating which
goes first; every figure is the median over the repetitions with the minimum
and maximum beside it, and the ratio is taken within each repetition.

A heap-counting run then shows the allocations per frame made by plinthar's own
code in the frame loop (difference of runs at N and 2N frames).

Usage: bench_render.py [build-dir] [--frames N] [--warmup W] [--repetitions R]
"""
import argparse
import os
import shutil
import signal
import statistics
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


def build_preload(source, work):
    out = os.path.join(work, os.path.splitext(os.path.basename(source))[0] + ".so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", out, source, "-ldl"], check=True)
    return out


def hooked_run(argv, env, hook, out_file, warmup, timeout=300):
    """Per-frame figures of one run over frames warmup..N: main-thread CPU ms,
    other threads' CPU ms, wall ms."""
    run_env = dict(env, LD_PRELOAD=hook, PRESENTHOOK_OUT=out_file, PRESENTHOOK_WARMUP=str(warmup))
    if os.path.exists(out_file):
        os.remove(out_file)
    subprocess.run(argv, env=run_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                   timeout=timeout)
    presents, measured, thread_cpu, process_cpu, wall, on_main = open(out_file).read().split()
    measured = int(measured)
    if measured < 1:
        raise RuntimeError("%s: only %s presents" % (argv[0], presents))
    if on_main != "1":
        raise RuntimeError("%s presents from a thread other than the main thread" % argv[0])
    thread_cpu, process_cpu, wall = float(thread_cpu), float(process_cpu), float(wall)
    return {"main": 1000 * thread_cpu / measured,
            "driver": 1000 * (process_cpu - thread_cpu) / measured,
            "wall": 1000 * wall / measured}


def heap_counts(argv, env, preload, out_file):
    env = dict(env, LD_PRELOAD=preload, HEAPCOUNT_OUT=out_file)
    subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    total, own = map(int, open(out_file).read().split())
    return total, own


def spread(values, fmt="%.3f"):
    return (fmt + " [" + fmt + "-" + fmt + "]") % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", nargs="?", default=os.environ.get("VORN_BUILD", os.path.join(ROOT, "build/default")))
    parser.add_argument("--frames", type=int, default=300, help="frames per run (N)")
    parser.add_argument("--warmup", type=int, default=50, help="frames before the measured window (W)")
    parser.add_argument("--repetitions", type=int, default=7)
    args = parser.parse_args()
    if args.repetitions < 7:
        sys.exit("at least 7 repetitions")
    if args.frames <= args.warmup:
        sys.exit("--frames must exceed --warmup")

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
        hook = build_preload(os.path.join(HERE, "presenthook.c"), work)
        hook_out = os.path.join(work, "hook.txt")
        n = args.frames
        modes = {"FIFO": ("fifo", 2), "MAILBOX": ("mailbox", 1)}
        programs = {
            "plinthar": lambda mode: [plinthar, "-q", "-p", modes[mode][0], "-w", "512", "-h", "512", str(n)],
            "vkcube": lambda mode: [vkcube, "--c", str(n), "--present_mode", str(modes[mode][1]),
                                    "--width", "512", "--height", "512"],
        }
        results = {(p, m): [] for p in programs for m in modes}
        for rep in range(args.repetitions):
            order = list(programs) if rep % 2 == 0 else list(reversed(list(programs)))
            for mode in modes:
                for program in order:
                    results[(program, mode)].append(
                        hooked_run(programs[program](mode), env, hook, hook_out, args.warmup))

        print("Render benchmark: main-thread CPU per frame, plinthar vs vkcube-wayland, 512x512,")
        print("software Vulkan driver (lavapipe), private headless weston.")
        print("Method: present hook preloaded into both programs; frames %d..%d of each run measured "
              "(set-up outside the window, nothing subtracted);" % (args.warmup, n))
        print("%d repetitions, the two programs interleaved within each (alternating first); "
              "median [min-max] over repetitions." % args.repetitions)
        print()
        print("%-9s %-8s %24s %26s %24s" % ("mode", "program", "main thread ms/frame", "driver threads ms/frame",
                                           "wall ms/frame"))
        for mode in modes:
            for program in programs:
                rows = results[(program, mode)]
                print("%-9s %-8s %24s %26s %24s" % (mode, program, spread([r["main"] for r in rows]),
                                                    spread([r["driver"] for r in rows]),
                                                    spread([r["wall"] for r in rows])))
        print()
        for mode in modes:
            ratios = [a["main"] / b["main"] for a, b in zip(results[("plinthar", mode)], results[("vkcube", mode)])]
            # Only a verdict that every repetition supports is printed as one; a
            # median on either side of 1 flips from run to run.
            if max(ratios) <= 1.0:
                verdict = "at or below vkcube in every repetition"
            elif min(ratios) > 1.0:
                verdict = "ABOVE vkcube in every repetition"
            else:
                verdict = "no difference the repetitions agree on (the range straddles 1)"
            print("%s: plinthar main-thread CPU per frame is %s x vkcube's (ratio within each repetition) - %s" %
                  (mode, spread(ratios, "%.2f"), verdict))

        # Heap counting: the same run at N and 2N frames; the difference is per-frame allocation.
        heap = build_preload(os.path.join(HERE, "heapcount.c"), work)
        print("\nHeap allocations per frame (difference of runs at %d and %d frames):" % (n, 2 * n))
        for label, argv in (("offscreen", lambda f: [plinthar, "-q", "-o", str(f)]),
                            ("windowed MAILBOX", lambda f: [plinthar, "-q", "-p", "mailbox", str(f)])):
            total_a, own_a = heap_counts(argv(n), env, heap, os.path.join(work, "heap.txt"))
            total_b, own_b = heap_counts(argv(2 * n), env, heap, os.path.join(work, "heap.txt"))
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
