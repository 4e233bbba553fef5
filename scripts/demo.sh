#!/usr/bin/env bash
# The main job: builds the default preset and runs each deliverable on its
# default. Every piece lives in scripts/demo.d and leaves its results under demo-out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
export VORN_BUILD="$PWD/build/default"
export VORN_DEMO_OUT="$PWD/demo-out"
rm -rf "$VORN_DEMO_OUT"
mkdir -p "$VORN_DEMO_OUT"
for piece in scripts/demo.d/*.sh; do
  [ -e "$piece" ] || continue
  echo "=== demo: $(basename "$piece" .sh) ==="
  bash "$piece"
done
echo "demo results are in demo-out/"
