#!/usr/bin/env bash
# csi_export demo: exports the lorrel demo's capture as arrays (NumPy .npz with
# amplitude, and HDF5), prints the per-station summary, and draws one amplitude
# heatmap per station (record by subcarrier number) through gnuplot `with image`.
# Results: $VORN_DEMO_OUT/csi_export/ (summary in info.txt, arrays in
# capture.npz and capture.h5, heatmaps as <MAC>_heatmap.png).
set -euo pipefail
: "${VORN_BUILD:?}" "${VORN_DEMO_OUT:?}"
capture="$VORN_DEMO_OUT/lorrel/capture.bin"
[ -s "$capture" ] || { echo "csi_export demo: no capture at $capture (the lorrel demo makes it)" >&2; exit 1; }
out="$VORN_DEMO_OUT/csi_export"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

export_bin="$VORN_BUILD/tools/csi_export/csi_export"
"$export_bin" --info "$capture" > info.txt
"$export_bin" "$capture" -o capture.npz --amplitude 2> export.err
"$export_bin" "$capture" -o capture.h5 2>> export.err

# One matrix per station in gnuplot's nonuniform-matrix layout: the first row
# holds the subcarrier numbers (ascending), each further row one record
# (record index first). The first stream pair is drawn.
/usr/bin/python3 - <<'PY'
import numpy as np
z = np.load("capture.npz")
for key in sorted(k for k in z.files if k.endswith("_amplitude")):
    group = key[:-len("_amplitude")]
    amp = z[key][:, 0, 0, :]
    sc = z[group + "_subcarrier"]
    order = np.argsort(sc)
    rows = np.column_stack([np.arange(len(amp)), amp[:, order]])
    with open(group + ".matrix", "w") as f:
        f.write(" ".join([str(len(sc))] + [str(n) for n in sc[order]]) + "\n")
        np.savetxt(f, rows, fmt="%g")
PY

stations=0
for matrix in sta_*.matrix; do
  group=${matrix%.matrix}
  mac=${group#sta_}
  gnuplot <<GP
set terminal png size 1200,700 font 'Arial,9'
set output '${mac}_heatmap.png'
set title 'CSI amplitude, station ${mac} (stream 1, chain 1)'
set xlabel 'subcarrier'
set ylabel 'record'
set cblabel 'amplitude'
set palette rgbformulae 33,13,10
set autoscale fix
plot '${matrix}' nonuniform matrix with image notitle
GP
  [ -s "${mac}_heatmap.png" ] || { echo "csi_export demo: missing heatmap for $mac" >&2; exit 1; }
  stations=$((stations + 1))
done
rm -f sta_*.matrix
[ "$stations" -eq 3 ] || { echo "csi_export demo: expected 3 stations, found $stations" >&2; exit 1; }
echo "csi_export: $(head -1 info.txt)"
echo "heatmaps of $stations stations:"
ls -1 "$out"/*_heatmap.png
