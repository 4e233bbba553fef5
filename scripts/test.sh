#!/usr/bin/env bash
# Every test of the project: the ordinary build, the ASan+UBSan build, the
# threaded tests under TSan and a short libFuzzer run of every fuzz target.
# Usage: scripts/test.sh [preset ...]   (default: default asan tsan fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

presets=("$@")
((${#presets[@]})) || presets=(default asan tsan fuzz)

for preset in "${presets[@]}"; do
  echo "=== preset ${preset} ==="
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}"
  ctest --preset "${preset}"
done
