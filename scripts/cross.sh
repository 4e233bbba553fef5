#!/usr/bin/env bash
# The board build in one command: installs the AArch64 cross compiler, qemu-user
# and the arm64 libraries, cross-builds every deliverable and test, runs the
# board's test subset (label `board`: CSI, ISP shell, OTP, the stand-ins and
# tools) under qemu-user, packages the arm64 (and amd64) .debs and checks that
# every program and library in the arm64 packages finds its libraries, then
# runs the consumer test (lintian, two outside programs built and run against
# the unpacked packages) on the arm64 packages and, unless --no-amd64, on the
# amd64 ones.
# Usage: scripts/cross.sh [--no-amd64] [--no-test] [OUTDIR]   (default OUTDIR: build/packages)
set -euo pipefail
cd "$(dirname "$0")/.."

amd64=1
run_tests=1
out=build/packages
for arg in "$@"; do
  case "$arg" in
    --no-amd64) amd64=0 ;;
    --no-test) run_tests=0 ;;
    -*) echo "cross: unknown option $arg" >&2; exit 2 ;;
    *) out=$arg ;;
  esac
done

stage() { echo "=== [${SECONDS}s] $* ==="; }

bash scripts/install-deps.sh --cross
mkdir -p "$out"
out=$(cd "$out" && pwd)

stage "aarch64: configure and build"
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64

if ((run_tests)); then
  stage "aarch64: tests under qemu-user"
  ctest --preset aarch64
fi

stage "aarch64: packages"
cpack --preset aarch64 -B "$out"

if ((amd64)); then
  stage "amd64: deliverables and packages"
  cmake --preset package >/dev/null
  cmake --build --preset package
  cpack --preset package -B "$out"
fi
rm -rf "$out/_CPack_Packages"

stage "arm64 packages: every program and library finds its libraries"
bash scripts/check-board-packages.sh "$out"
stage "arm64 packages: lintian and the consumer test under qemu-user"
bash scripts/consumer-test.sh arm64 "$out"
if ((amd64)); then
  stage "amd64 packages: lintian and the consumer test"
  bash scripts/consumer-test.sh amd64 "$out"
fi
ls -l "$out"/*.deb
echo "cross: done in ${SECONDS}s"
