#!/usr/bin/env bash
# Live view demo: the capture client on the simulated Wi-Fi driver serves the
# CSI live view (--serve) while it captures two stations; headless Chromium
# opens the page, waits until the heatmaps have filled for a while, reads the
# counters and takes a screenshot; then the capture is stopped like Ctrl-C.
# Results: $VORN_DEMO_OUT/live-view/ (live-view.png, the page; counters.txt,
# what the page showed; capture.out and capture.err, the client's output).
set -euo pipefail
: "${VORN_BUILD:?}" "${VORN_DEMO_OUT:?}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$VORN_DEMO_OUT/live-view"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

/usr/bin/python3 "$root/web/tests/browser_driver.py" \
  --wait "window.liveView && liveView.frames > 150" \
  --read "'station ' + liveView.selected" \
  --read "'records/s ' + document.getElementById('rate').textContent + ', received ' + document.getElementById('received').textContent + ', lost (all) ' + document.getElementById('lost').textContent" \
  --screenshot "$out/live-view.png" \
  -- "$VORN_BUILD/tools/csi_capture/csi_capture_sim" --serve 0 --port 39998 --time 60 --out live.bin \
     --station "02:00:00:00:00:01;36;qos,data;5" --station "02:00:00:00:00:02;36;all;10" \
  > counters.txt 2> capture.err
[ -s live-view.png ] || { echo "live view demo: no screenshot" >&2; exit 1; }
echo "csi_capture --serve: $(grep -o 'serving on http://[^ ]*' capture.err | head -1)"
echo "the page showed: $(tr -d '"' < counters.txt | paste -sd ';' -)"
echo "screenshot: $out/live-view.png"
