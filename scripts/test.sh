#!/usr/bin/env bash
# Every test of the project: the ordinary build, the ASan+UBSan build, the
# threaded tests under TSan, the board build with its tests under qemu-user and
# its arm64 packages, and a short libFuzzer run of every fuzz target.
# Usage: scripts/test.sh [preset ...]   (default: default asan tsan cross fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

presets=("$@")
((${#presets[@]})) || presets=(default asan tsan cross fuzz)

for preset in "${presets[@]}"; do
  echo "=== preset ${preset} ==="
  if [ "${preset}" = cross ]; then
    bash scripts/cross.sh --no-amd64
    continue
  fi
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}"
  ctest --preset "${preset}"
done
