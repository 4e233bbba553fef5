#!/usr/bin/env bash
# lorrel demo: synthesise a capture of three stations with some loss,
# duplicates and error records, decode it, and keep the charts.
# Results: $VORN_DEMO_OUT/lorrel/ (printout in lorrel.out, charts under
# temp/capture.bin/ as <MAC>_amplitude.png and <MAC>_time.png).
set -euo pipefail
: "${VORN_BUILD:?}" "${VORN_DEMO_OUT:?}"
out="$VORN_DEMO_OUT/lorrel"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

"$VORN_BUILD/tools/csi_synth/csi_synth" --out capture.bin --records 90 --stations 3 --bw 40 \
  --seed 7 --gap-every 17:2 --dup-every 23 --error-every 11 --jitter 800 > synth.out
"$VORN_BUILD/csi/lorrel/lorrel" capture.bin > lorrel.out 2> lorrel.err

charts="temp/capture.bin"
stations=0
for timefile in "$charts"/*_time.txt; do
  mac=$(basename "$timefile" _time.txt)
  for png in "$charts/${mac}_amplitude.png" "$charts/${mac}_time.png"; do
    [ -s "$png" ] || { echo "lorrel demo: missing chart $png" >&2; exit 1; }
  done
  stations=$((stations + 1))
done
[ "$stations" -eq 3 ] || { echo "lorrel demo: expected 3 stations, found $stations" >&2; exit 1; }
echo "lorrel: $(grep -c '=====> New CSI record' lorrel.out) records printed, charts of $stations stations:"
ls -1 "$out/$charts"/*.png
