#!/usr/bin/env bash
# Long fuzzing: builds the `fuzz` preset and runs every fuzz target of it (the
# ctest tests labelled "fuzz") for a number of executions each, starting from a
# copy of the target's seed corpus, then prints one line of figures per target.
# Usage: scripts/fuzz-long.sh [RUNS] [MAX_SECONDS] [TARGET_REGEX]
#   RUNS         executions per target (default 10000000)
#   MAX_SECONDS  stop a target after this long even if RUNS were not reached
#                (default 0: no limit); the figures say how many ran
#   TARGET_REGEX only the targets whose names match (default: all)
# Exit status: 0 when no target found a crash, 1 otherwise. Crash inputs and the
# full logs stay in build/fuzz/fuzz-long/.
set -euo pipefail
runs=${1:-10000000}
max_seconds=${2:-0}
only=${3:-.}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target tests_fuzz >/dev/null

out=build/fuzz/fuzz-long
rm -rf "$out"
mkdir -p "$out"

# Each fuzz test's command is: sh -c "<copy the corpus> && exec $0 -max_total_time=S ... WORK" BINARY.
# The same command runs here with the time limit replaced by the run count.
python3 - "$only" <<'PY' >"$out/targets.tsv"
import json, subprocess, sys
data = json.loads(subprocess.run(["ctest", "--test-dir", "build/fuzz", "-L", "fuzz", "-R", sys.argv[1],
                                  "--show-only=json-v1"],
                                 check=True, capture_output=True, text=True).stdout)
for test in data["tests"]:
    cmd = test["command"]
    print(test["name"] + "\t" + json.dumps(cmd))
PY

status=0
printf '%-28s %12s %9s %10s %8s %8s %s\n' target executions seconds "exec/s" cov corpus result
while IFS=$'\t' read -r name command; do
  log="$out/$name.log"
  start=$(date +%s.%N)
  result=ok
  python3 - "$command" "$runs" "$max_seconds" "$out/$name-" >"$log" 2>&1 <<'PY' || result=CRASH
import json, re, subprocess, sys
cmd = json.loads(sys.argv[1])
runs, seconds, prefix = sys.argv[2], sys.argv[3], sys.argv[4]
script = re.sub(r"-max_total_time=\d+", f"-runs={runs} -max_total_time={seconds} -artifact_prefix={prefix}", cmd[2])
sys.exit(subprocess.run([cmd[0], cmd[1], script] + cmd[3:]).returncode)
PY
  end=$(date +%s.%N)
  [[ $result == ok ]] || status=1
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -1 | grep -o '[0-9]*' || echo -)
  corp=$(grep -Eo 'corp: [0-9]+' "$log" | tail -1 | grep -o '[0-9]*' || echo -)
  secs=$(python3 -c "print(f'{$end - $start:.0f}')")
  rate=$(python3 -c "print(f'{${execs:-0} / max($end - $start, 1e-9):.0f}')")
  printf '%-28s %12s %9s %10s %8s %8s %s\n' "$name" "${execs:-0}" "$secs" "$rate" "$cov" "$corp" "$result"
done <"$out/targets.tsv"
exit $status
