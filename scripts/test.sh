#!/usr/bin/env bash
# Every test of the project: the ordinary build, the amd64 packages made from it
# with lintian and the consumer test, the ASan+UBSan build, the threaded tests
# under TSan, the board build with its tests under qemu-user and its arm64
# packages, and a short libFuzzer run of every fuzz target.
# Usage: scripts/test.sh [preset ...]   (default: default consumer asan tsan cross fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

presets=("$@")
((${#presets[@]})) || presets=(default consumer asan tsan cross fuzz)

for preset in "${presets[@]}"; do
  echo "=== preset ${preset} ==="
  if [ "${preset}" = consumer ]; then
    # The amd64 packages come from the default tree (built by the step before
    # when run in order), so nothing is built twice.
    cmake --preset default >/dev/null
    cmake --build --preset default
    rm -rf build/packages-amd64
    (cd build/default && cpack -G DEB -B "$PWD/../packages-amd64" >/dev/null)
    rm -rf build/packages-amd64/_CPack_Packages
    bash scripts/consumer-test.sh amd64 build/packages-amd64
    continue
  fi
  if [ "${preset}" = cross ]; then
    bash scripts/cross.sh --no-amd64
    continue
  fi
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}"
  ctest --preset "${preset}"
done
