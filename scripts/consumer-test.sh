#!/usr/bin/env bash
# What a board engineer does with the packages, for one architecture:
#  - lintian: no error, and no warning that is not overridden with a reason;
#  - unpack every package of the architecture into a scratch root;
#  - build two outside programs with nothing but the packages and
#    `pkg-config --cflags --libs`: a C host of libquoin that opens its handles
#    and answers one request through KuShell_process, and a C++ program that
#    decodes a capture written by the shipped csi_synth through the CSI library;
#  - run them (arm64 under qemu-user), run every shipped program's --help, and
#    read `man csi_capture` from the unpacked manual pages.
# Usage: scripts/consumer-test.sh amd64|arm64 DIR   (DIR holds the .debs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

arch=${1:?usage: consumer-test.sh amd64|arm64 DIR}
dir=${2:?usage: consumer-test.sh amd64|arm64 DIR}
case "$arch" in
  amd64) triplet=x86_64-linux-gnu; cc=gcc; cxx=g++ ;;
  arm64) triplet=aarch64-linux-gnu; cc=aarch64-linux-gnu-gcc; cxx=aarch64-linux-gnu-g++ ;;
  *) echo "consumer-test: unknown architecture $arch" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
stage() { echo "--- consumer-test ($arch): $*"; }

shopt -s nullglob
debs=("$dir"/*_"$arch".deb)
((${#debs[@]})) || { echo "consumer-test: no $arch packages in $dir" >&2; exit 1; }

stage "lintian on ${#debs[@]} packages"
# Overrides live in the packages, each with its reason.
status=0
lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}" >"$work/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.txt" || true
((status == 0)) || { echo "consumer-test: lintian reports errors or warnings for $arch" >&2; exit 1; }

stage "unpack into a scratch root"
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$root"
done
libdir=$root/usr/lib/$triplet
pc() {
  PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config "$@"
}
if [[ $arch == arm64 ]]; then
  on_board() { qemu-aarch64 -E LD_LIBRARY_PATH="$libdir" "$@"; }
else
  on_board() { env LD_LIBRARY_PATH="$libdir" "$@"; }
fi

stage "C host of libquoin: $(pc --cflags --libs quoin | tr -s ' ')"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror "$here/consumer/quoin_host.c" -o "$work/quoin_host" \
  $(pc --cflags --libs quoin) -Wl,-rpath-link,"$libdir"
on_board "$work/quoin_host"

stage "C++ program over the CSI library: $(pc --cflags --libs vorn-csi | tr -s ' ')"
# shellcheck disable=SC2046
"$cxx" -Wall -Wextra -Werror "$here/consumer/csi_decode.cpp" -o "$work/csi_decode" \
  $(pc --cflags --libs vorn-csi)
on_board "$root/usr/bin/csi_synth" --out "$work/capture.bin" --records 25 --stations 3 >/dev/null
on_board "$work/csi_decode" "$work/capture.bin" 25 | tail -n 1

if [[ -x $root/usr/bin/csi_export ]]; then
  stage "csi_export writes HDF5 and MAT files through its installed formats module"
  for out in capture.h5 capture.mat; do
    on_board "$root/usr/bin/csi_export" "$work/capture.bin" -o "$work/$out" >/dev/null
    [[ -s $work/$out ]] || { echo "consumer-test: csi_export wrote no $out" >&2; exit 1; }
  done
fi

stage "every shipped program answers --help (tamsel: its usage, or the missing TEE)"
for program in "$root"/usr/bin/*; do
  name=$(basename "$program")
  if [[ $name == tamsel ]]; then
    # It opens the TEE before it looks at its arguments: with no TEE here the
    # system's client library refuses, and it must say so and write nothing.
    status=0
    said=$(on_board "$program" 2>&1) || status=$?
    if ! { ((status == 2)) && grep -q '^Usage:' <<<"$said"; } &&
       ! { ((status == 255)) && grep -q '^TZ initialize failed' <<<"$said"; }; then
      echo "consumer-test: tamsel without arguments ended with $status: $said" >&2; exit 1
    fi
  else
    status=0
    on_board "$program" --help >/dev/null 2>&1 || status=$?
    ((status == 0)) || { echo "consumer-test: $name --help ended with $status" >&2; exit 1; }
  fi
  [[ -e $root/usr/share/man/man1/$name.1.gz ]] ||
    { echo "consumer-test: no manual page for $name" >&2; exit 1; }
done

stage "man csi_capture"
MANPATH=$root/usr/share/man MANPAGER=cat MANWIDTH=80 man csi_capture 2>&1 | grep -q 'csi_capture' ||
  { echo "consumer-test: man csi_capture shows nothing" >&2; exit 1; }

echo "consumer-test ($arch): OK"
