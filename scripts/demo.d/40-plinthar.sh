#!/usr/bin/env bash
# plinthar on its default (windowed, FIFO, 512x512) under a private headless
# compositor: its printout and a screenshot of the output go to $VORN_DEMO_OUT.
set -euo pipefail
: "${VORN_BUILD:?}" "${VORN_DEMO_OUT:?}"
out="$VORN_DEMO_OUT/plinthar"
mkdir -p "$out"
plinthar="$(cd "$VORN_BUILD" && pwd)/render_test/plinthar"

runtime=$(mktemp -d /tmp/plinthar-demo-XXXXXX)
chmod 700 "$runtime"
socket=plinthar-demo
weston_pid=
plinthar_pid=
cleanup() {
  [ -n "$plinthar_pid" ] && kill "$plinthar_pid" 2>/dev/null || true
  if [ -n "$weston_pid" ]; then
    kill "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT

env -u WAYLAND_DISPLAY -u DISPLAY XDG_RUNTIME_DIR="$runtime" \
  weston --backend=headless-backend.so --use-pixman --debug --idle-time=0 \
  --width=800 --height=600 --socket="$socket" >"$runtime/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 1 500); do
  [ -e "$runtime/$socket.lock" ] && grep -q weston-desktop-shell "$runtime/weston.log" && break
  sleep 0.02
done
sleep 0.3

export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket"
"$plinthar" 600 >"$out/plinthar.out" 2>"$out/plinthar.err" &
plinthar_pid=$!
for _ in $(seq 1 500); do
  grep -q 'frame: 100 complete' "$out/plinthar.out" && break
  sleep 0.02
done
(cd "$runtime" && weston-screenshooter)
mv "$runtime"/wayland-screenshot-*.png "$out/plinthar-window.png"
status=0
wait "$plinthar_pid" || status=$?
plinthar_pid=
echo "plinthar exit status: $status" | tee -a "$out/plinthar.out"

# The same scene offscreen, with the device dump and a saved pipeline cache.
(cd "$out" && "$plinthar" -o -i -c 100 >"$out/plinthar-offscreen.out" 2>&1)
echo "plinthar: screenshot $out/plinthar-window.png, printouts and plinthar.pcache in $out"
