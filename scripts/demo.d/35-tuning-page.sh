#!/usr/bin/env bash
# The tuning page of tuning_host --http in headless Chromium: change a value,
# an out-of-range value, export/reset/import, register poke/peek, the token;
# leaves a screenshot of the page.
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${VORN_DEMO_OUT:?}/isp"
build="${VORN_BUILD:?}"
mkdir -p "$out"
PYTHONPATH=web/tests /usr/bin/python3 tools/tuning_host/tests/tuning_page_test.py "$build/tools/tuning_host/tuning_host" \
  "$out/tuning_page_downloads" "$out/tuning_page.png" | tee "$out/tuning_page.result"
echo "isp: screenshot of the tuning page in $out/tuning_page.png"
