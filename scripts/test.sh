#!/usr/bin/env bash
# Every test of the project: the source format check, the ordinary build, the amd64 packages made from it
# with lintian and the consumer test, the ASan+UBSan build, the threaded tests
# under TSan, the board build with its tests under qemu-user and its arm64
# packages, and a short libFuzzer run of every fuzz target.
# Usage: scripts/test.sh [step ...]   (default: format default consumer asan tsan cross fuzz)
# Each step prints its wall time; a summary of them closes the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

presets=("$@")
((${#presets[@]})) || presets=(format default consumer asan tsan cross fuzz)

timings=()
step_started=${SECONDS}
step_done() {
  timings+=("$1 $((SECONDS - step_started)) s")
  echo "=== $1 done in $((SECONDS - step_started)) s ==="
}

for preset in "${presets[@]}"; do
  echo "=== preset ${preset} ==="
  step_started=${SECONDS}
  if [ "${preset}" = format ]; then
    bash scripts/check-format.sh
    step_done "${preset}"
    continue
  fi
  if [ "${preset}" = consumer ]; then
    # The amd64 packages come from the default tree (built by the step before
    # when run in order), so nothing is built twice.
    cmake --preset default >/dev/null
    cmake --build --preset default
    rm -rf build/packages-amd64
    (cd build/default && cpack -G DEB -B "$PWD/../packages-amd64" >/dev/null)
    rm -rf build/packages-amd64/_CPack_Packages
    bash scripts/consumer-test.sh amd64 build/packages-amd64
    step_done "${preset}"
    continue
  fi
  if [ "${preset}" = cross ]; then
    bash scripts/cross.sh --no-amd64
    step_done "${preset}"
    continue
  fi
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}"
  ctest --preset "${preset}"
  step_done "${preset}"
done
echo "=== wall time per step: ${timings[*]/%/;} total ${SECONDS} s ==="
