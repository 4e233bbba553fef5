#!/usr/bin/env bash
# lorrel on a full disk: outputs on a small tmpfs that fills up during the run,
# and a printout to a standard output that cannot be written. Every failure is
# reported once with its reason and the exit status says so.
# Usage: lorrel_full_disk.sh LORREL CSI_SYNTH
# Exits 77 (skipped) where no private mount namespace with a tmpfs can be made.
set -euo pipefail
lorrel=$(realpath "$1")
synth=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$synth" --out "$work/cap.bin" --records 40 --stations 2 --bw 80 >/dev/null

if ! unshare -m true 2>/dev/null; then
  echo "SKIP: no mount namespace here"
  exit 77
fi

# 96 KiB holds the first few amplitude files (about 11 KiB each), not all 40.
mkdir "$work/disk"
status=0
unshare -m sh -c '
  mount -t tmpfs -o size=96k tmpfs "$1/disk" || exit 77
  cd "$1/disk" && ln -s ../cap.bin cap.bin || exit 1
  "$2" cap.bin >../out.txt 2>../err.txt
' sh "$work" "$lorrel" || status=$?
if [[ $status -eq 77 ]]; then
  echo "SKIP: cannot mount a tmpfs"
  exit 77
fi
fail() { echo "FAIL: $*"; exit 1; }
[[ $status -eq 251 ]] || fail "exit status $status, expected 251 (-5)"
grep -Eq 'AddressSanitizer|runtime error' "$work/err.txt" && fail "sanitizer report: $(cat "$work/err.txt")"
summary=$(grep -c 'output files were not written completely' "$work/out.txt" || true)
[[ $summary -eq 1 ]] || fail "$summary summary lines, expected 1"
grep -Eqx "csi_main_decoder_processing-[0-9]+:\*\*\*Error, [0-9]+ output files were not written completely, the first '\./temp/cap\.bin/[0-9A-F]{12}/[0-9]+\.txt': No space left on device!" "$work/out.txt" ||
  fail "summary line: $(grep 'not written completely' "$work/out.txt")"
grep -Eqx "csi_main_decoder-[0-9]+:\*\*\*Error, log file '\./temp/cap\.bin/\./lorrel\.log' was not written completely: No space left on device!" "$work/out.txt" ||
  fail "no log file line"

# The printout itself cannot be written.
status=0
(cd "$work" && "$lorrel" cap.bin >/dev/full 2>err2.txt) || status=$?
[[ $status -eq 251 ]] || fail "printout to /dev/full: exit status $status, expected 251"
grep -qx 'lorrel: \*\*\*Error, the printout could not be written to standard output: No space left on device!' "$work/err2.txt" ||
  fail "printout line: $(cat "$work/err2.txt")"
echo "PASS"
