#!/usr/bin/env bash
# Live-capture demo on the simulated Wi-Fi driver: the capture client brings
# the device up, triggers CSI for two stations, records for two seconds over
# UDP on loopback with its status line once a second, stops, puts the device
# back, and lorrel charts the capture.
# Results: $VORN_DEMO_OUT/capture/ (client output in capture.out, its status
# lines in capture.err, decoder
# printout in lorrel.out, charts under temp/live.bin/ as <MAC>_amplitude.png
# and <MAC>_time.png).
set -euo pipefail
: "${VORN_BUILD:?}" "${VORN_DEMO_OUT:?}"
out="$VORN_DEMO_OUT/capture"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

"$VORN_BUILD/tools/csi_capture/csi_capture_sim" --interface wlan0 --bandwidth 20,80 --rx socket --port 39999 \
  --station "02:00:00:00:00:01;36/80,149;qos,data;10" \
  --station "02:00:00:00:00:02;36;all;25;0" \
  --out live.bin --time 2.5 --status > capture.out 2> capture.err
"$VORN_BUILD/csi/lorrel/lorrel" live.bin > lorrel.out 2> lorrel.err

summary=$(grep '^captured ' capture.out)
device=$(grep '^qdv-sim: ' capture.out)
case "$device" in
  *"power_save=2 radio_up=0 trigger_sessions=0 rx_mode=0") ;;
  *) echo "capture demo: device not put back: $device" >&2; exit 1 ;;
esac
charts="temp/live.bin"
for mac in 020000000001 020000000002; do
  for png in "$charts/${mac}_amplitude.png" "$charts/${mac}_time.png"; do
    [ -s "$png" ] || { echo "capture demo: missing chart $png" >&2; exit 1; }
  done
done
echo "csi_capture status lines (standard error):"
grep -E 'records/s' capture.err | sed 's|^.*/csi_capture_sim: |  csi_capture: |'
echo "csi_capture: $summary"
echo "device after the session: $device"
echo "lorrel decoded $(grep -c 'get a packet \[' lorrel.out) records; charts:"
ls -1 "$out/$charts"/*.png
