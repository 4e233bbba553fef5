#!/usr/bin/env python3
"""Runs tuning_host on a table of command lines and inputs and compares the
exit status, whole standard output and the first line of standard error.

usage: cli_cases.py HOST_PROGRAM SCRATCH_DIR"""
import os
import re
import subprocess
import sys

READ = '{"category":"AE_3","key":"setPoint"}'
READ_REPLY = '{"category":"AE_3","key":"setPoint","value":{"current":50.0}}'


def cases(scratch):
    crlf = os.path.join(scratch, "crlf.jsonl")
    with open(crlf, "w", newline="") as f:
        f.write(READ + "\r\n\r\n  \t \n" + READ)
    return [
        # (arguments, standard input, status, standard output, first line of standard error)
        (["--help"], "", 0, None, ""),
        (["--port", "70000"], "", 2, "", 'tuning_host: --port needs a whole number from 0 to 65535, not "70000"'),
        (["--threads"], "", 2, "", "tuning_host: --threads needs a whole number from 1 to 64"),
        (["--max-seconds", "99999999999999999999"], "", 2, "",
         'tuning_host: --max-seconds needs a whole number from 1 to 86400, not "99999999999999999999"'),
        (["--bogus"], "", 2, "", 'tuning_host: unknown option "--bogus"'),
        (["a", "b"], "", 2, "", 'tuning_host: only one FILE may be given, not also "b"'),
        (["--threads", "2", "a"], "", 2, "", "tuning_host: --threads applies only with --port"),
        (["--max-items", "5"], "", 2, "", "tuning_host: --max-items applies only with --port or --http"),
        (["--http", "0", "--idle-seconds", "5"], "", 2, "", "tuning_host: --idle-seconds applies only with --port"),
        (["--require-token"], "", 2, "", "tuning_host: --require-token applies only with --http"),
        (["--http", "0", "a"], "", 2, "", "tuning_host: FILE and --http cannot be used together"),
        (["--http", "example.org:80"], "", 2, "",
         'tuning_host: --http needs [ADDR:]PORT with an IPv4 address, localhost or [IPv6] and a port from 0 to 65535,'
         ' not "example.org:80"'),
        (["--port", "0", "--idle-seconds", "0"], "", 2, "",
         'tuning_host: --idle-seconds needs a whole number from 1 to 86400, not "0"'),
        (["--port", "0", "a"], "", 2, "", "tuning_host: FILE and --port cannot be used together"),
        ([scratch], "", 1, "", "tuning_host: cannot read " + scratch),
        ([os.path.join(scratch, "missing")], "", 1, "", "tuning_host: cannot read " + os.path.join(scratch, "missing")),
        ([crlf], "", 0, READ_REPLY + "\n" + READ_REPLY + "\n", ""),
        (["-"], "\r\n" + READ + "\r\n", 0, READ_REPLY + "\n", ""),
        # a zero byte inside a line refuses the line instead of cutting it there
        (["-"], READ + "\0junk\n" + READ + "\n", 0, '{"error":4,"text":"Invalid format"}\n' + READ_REPLY + "\n", ""),
    ]


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, scratch = sys.argv[1:3]
    os.makedirs(scratch, exist_ok=True)
    failures = 0
    for args, stdin, status, stdout, stderr_first in cases(scratch):
        run = subprocess.run([program] + args, input=stdin, capture_output=True, text=True, timeout=30)
        got = (run.returncode, run.stdout if stdout is not None else None,
               run.stderr.split("\n", 1)[0])
        want = (status, stdout, stderr_first)
        if got != want:
            failures += 1
            print(f"FAIL {args!r}\n  want {want!r}\n  got  {got!r}")
    help_text = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30).stdout
    if not help_text.startswith("usage: tuning_host "):
        failures += 1
        print("FAIL --help does not print the usage on standard output")
    version = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=30)
    if version.returncode != 0 or not re.fullmatch(r"tuning_host [0-9]+(\.[0-9]+)+\n", version.stdout):
        failures += 1
        print(f"FAIL --version answered {version.returncode} {version.stdout!r}")
    print(f"cli cases: {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
