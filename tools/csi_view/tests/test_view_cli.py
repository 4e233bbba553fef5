#!/usr/bin/env python3
"""csi_view's command line and inputs, without a browser: refused options and
inputs with their exact messages, an address in use, and records on
standard input (also garbage) counted and served until Ctrl-C.
Usage: test_view_cli.py CSI_VIEW CSI_SYNTH WORKDIR"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import urllib.request

from records import read_records


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=30, **kw)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def serve_stdin(view, data):
    """Feeds `data` on standard input; returns the records counted, the
    counters page event and the exit status after Ctrl-C."""
    proc = subprocess.Popen([view, "-S", "0", "-"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=False)
    proc.stdin.write(data)
    proc.stdin.close()
    lines = []
    url = None
    for raw in proc.stderr:
        line = raw.decode()
        lines.append(line)
        match = re.search(r"serving on (http://\S+)", line)
        if match:
            url = match.group(1)
        match = re.search(r": end of input: (\d+) records; Ctrl-C stops$", line.rstrip("\n"))
        if match:
            break
    check(match is not None, "no end-of-input line: %s" % lines)
    with urllib.request.urlopen(url + "events", timeout=5) as stream:
        event = b""
        while b"event: counters\ndata: " not in event or not event.endswith(b"\n\n"):
            event += stream.read1(65536)
    proc.send_signal(signal.SIGINT)
    status = proc.wait(30)
    return int(match.group(1)), event.decode(), status


def main():
    view, synth, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    capture = os.path.join(work, "in.bin")
    subprocess.run([synth, "-o", capture, "-n", "300", "-S", "3"], check=True, stdout=subprocess.DEVNULL)

    refused = [
        ([], "%s: no input given (FILE or - for standard input)"),
        ([capture, capture], "%s: more than one input given"),
        (["-x", "-1", capture], "%s: bad value for -x: -1"),
        (["--speed", "fast", capture], "%s: bad value for -x: fast"),
        (["-S", "70000", capture], "%s: bad value for -S: 70000"),
        (["--serve", "example.org:80", capture], "%s: bad value for -S: example.org:80"),
    ]
    for args, message in refused:
        result = run([view] + args)
        check(result.returncode == 2, "%s: status %d" % (args, result.returncode))
        check(result.stderr.splitlines() == [message % view, "Try '%s --help'." % view],
              "%s: %r" % (args, result.stderr))

    result = run([view, "--version"])
    check(result.returncode == 0 and re.fullmatch(r"csi_view \d+\.\d+(\.\d+)?\n", result.stdout), result.stdout)
    result = run([view, "--help"])
    check(result.returncode == 0 and result.stdout.startswith("Usage: %s [options] FILE|-\n" % view), result.stdout)

    missing = os.path.join(work, "missing.bin")
    result = run([view, "-S", "0", missing])
    check(result.returncode == 1, "missing file: status %d" % result.returncode)
    check(result.stderr.splitlines() == ["%s: cannot open '%s': No such file or directory" % (view, missing)],
          result.stderr)

    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        result = run([view, "-S", "127.0.0.1:%d" % port, capture])
        check(result.returncode == 1, "address in use: status %d" % result.returncode)
        check(result.stderr.splitlines() == [
            "%s: cannot serve the view on 127.0.0.1:%d: address in use or not available" % (view, port)],
            result.stderr)

    # Records on standard input: every one counted, also after garbage.
    with open(capture, "rb") as f:
        data = f.read()
    records = read_records(capture)
    for name, feed in (("clean", data), ("garbage first", os.urandom(5000) + data)):
        counted, event, status = serve_stdin(view, feed)
        check(status == 0, "%s: status %d" % (name, status))
        check(counted == len(records), "%s: %d of %d records" % (name, counted, len(records)))
        check('"received":100' in event, "%s: counters %s" % (name, event))
    print("csi_view command line test passed")


if __name__ == "__main__":
    main()
