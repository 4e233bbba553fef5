#!/usr/bin/env bash
# ISP tuning shell: a short tuning session through tuning_host, from a file and
# over loopback TCP (stream on, read and write blocks, export, reset, import,
# register peek/poke), and the benchmark figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${VORN_DEMO_OUT:?}/isp"
build="${VORN_BUILD:?}"
mkdir -p "$out"
host="$build/tools/tuning_host/tuning_host"
session=tools/tuning_host/session

"$host" "$session/session.jsonl" > "$out/session.replies" 2> "$out/session.trace"
if diff -u "$session/session.expected" "$out/session.replies" > "$out/session.diff"; then
  echo "isp: file session answered as expected ($(wc -l < "$out/session.replies") replies)"
else
  echo "isp: file session differs, see $out/session.diff"
fi
python3 tools/tuning_host/tcp_session.py "$host" "$session/session.jsonl" "$session/session.expected" \
  "$out/tcp_session.transcript" | tee "$out/tcp_session.result"
if [ -x "$build/bench/isp/quoin_bench" ]; then
  "$build/bench/isp/quoin_bench" --benchmark_min_time=0.1 > "$out/bench.txt" 2>&1 || true
  echo "isp: benchmark figures in $out/bench.txt"
fi
