#!/usr/bin/env bash
# Unpacks the arm64 .debs of a folder into a scratch root, the way a board
# image takes them, and checks them there under qemu-user:
#  - every package is arm64 and every ELF file in it is AArch64;
#  - the deliverables and the soname and development links are where the
#    packaging guide (docs/packaging.md) says;
#  - every dynamic program and library resolves all of its libraries from the
#    unpacked root plus the arm64 system libraries (asked of the AArch64
#    dynamic loader itself), and the programs start.
# Building against the packages is scripts/consumer-test.sh's part.
# Usage: scripts/check-board-packages.sh DIR
set -euo pipefail

dir=${1:?usage: check-board-packages.sh DIR}
loader=/lib/ld-linux-aarch64.so.1   # libc6:arm64, where the board has it
libdir=usr/lib/aarch64-linux-gnu     # the multiarch folder of our libraries
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

failures=0
fail() { echo "check-board-packages: $*" >&2; failures=$((failures + 1)); }

shopt -s nullglob
debs=("$dir"/*_arm64.deb)
((${#debs[@]})) || { echo "check-board-packages: no arm64 packages in $dir" >&2; exit 1; }
declare -A package_of depends_of   # unpacked file -> its package; package -> its Depends
for deb in "${debs[@]}"; do
  arch=$(dpkg-deb -f "$deb" Architecture)
  [[ $arch == arm64 ]] || fail "$(basename "$deb"): architecture $arch"
  dpkg-deb -x "$deb" "$root"
  package=$(dpkg-deb -f "$deb" Package)
  depends_of[$package]=$(dpkg-deb -f "$deb" Depends)
  while read -r path; do
    path=${path#./}
    if [[ -n $path ]]; then package_of[$path]=$package; fi
  done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t)
done

expected=(
  usr/bin/lorrel usr/bin/plinthar usr/bin/tamsel usr/bin/csi_capture usr/bin/tuning_host usr/bin/csi_view
  "$libdir/libquoin.so.6" "$libdir/libquoin.so"
  "$libdir/libvorn_csi.a" "$libdir/pkgconfig/vorn-csi.pc" "$libdir/pkgconfig/quoin.pc"
  usr/include/vorn usr/share/man/man1/csi_capture.1.gz usr/share/man/man1/csi_view.1.gz
)
for path in "${expected[@]}"; do
  [[ -e $root/$path ]] || fail "missing /$path"
done

if [[ -e $root/$libdir/libquoin.so.6 ]]; then
  soname=$(aarch64-linux-gnu-readelf -d "$root/$libdir/libquoin.so.6" |
           sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname == libquoin.so.6 ]] || fail "libquoin.so.6 has soname '${soname}'"
fi

# The loader's --list resolves the libraries without running the program.
list_libraries() {
  qemu-aarch64 "$loader" --library-path "$root/$libdir" --list "$1" 2>&1
}

# Every library a file links that our packages do not ship belongs to a Debian
# package that the Depends of the file's own package names.
owner_of() {   # the arm64 package holding a library path, as dpkg knows it
  local path=$1 candidate
  for candidate in "$path" "$(realpath -m "$path")" "${path#/usr}" "/usr${path}"; do
    dpkg -S "$candidate" 2>/dev/null | sed -n '1s/^\([^:]*\):arm64: .*/\1/p' | grep . && return 0
  done
  return 1
}
declared() {   # whether package $1 is named in the Depends text $2 (alternatives count)
  local entry word entries
  IFS=',' read -ra entries <<<"$2"
  for entry in "${entries[@]}"; do
    for word in ${entry//|/ }; do
      [[ $word == "$1" ]] && return 0
    done
  done
  return 1
}
check_declared() {
  local rel=$1 needed=$2 libs=$3 lib path owner package
  package=${package_of[$rel]}
  for lib in $needed; do
    [[ -e $root/$libdir/$lib ]] && continue   # one of our own libraries
    path=$(sed -n "s|^[[:space:]]*${lib//./\\.} => \([^ ]*\) .*|\1|p" <<<"$libs")
    if [[ -z $path ]]; then
      path=$(grep -o "/[^ ]*/${lib//./\\.}" <<<"$libs" | head -n 1) || true   # the loader itself
    fi
    if ! owner=$(owner_of "$path"); then
      fail "/$rel links $lib ($path), which no arm64 package holds"
    elif ! declared "$owner" "${depends_of[$package]}"; then
      fail "/$rel links $lib from $owner, which $package does not depend on"
    fi
  done
}

while IFS= read -r -d '' file; do
  header=$(aarch64-linux-gnu-readelf -h "$file" 2>/dev/null) || continue
  rel=${file#"$root"/}
  grep -q 'Machine:.*AArch64' <<<"$header" || { fail "/$rel is not AArch64"; continue; }
  grep -q 'Type:.*REL ' <<<"$header" && continue      # objects inside static archives
  needed=$(aarch64-linux-gnu-readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if [[ -n $needed ]]; then
    if ! libs=$(list_libraries "$file") || grep -q 'not found' <<<"$libs"; then
      fail "/$rel does not resolve its libraries:"$'\n'"$libs"
    else
      check_declared "$rel" "$needed" "$libs"
    fi
  fi
done < <(find "$root" -type f -print0)

run_on_board() {
  qemu-aarch64 -E "LD_LIBRARY_PATH=$root/$libdir" "$@" >/dev/null 2>&1
}
if [[ -e $root/usr/bin/lorrel ]]; then
  # lorrel is static: it must not ask for a loader at all.
  if aarch64-linux-gnu-readelf -l "$root/usr/bin/lorrel" | grep -q INTERP; then
    fail "/usr/bin/lorrel is not statically linked"
  fi
  run_on_board "$root/usr/bin/lorrel" -h || fail "lorrel -h failed under qemu"
fi
if [[ -e $root/usr/bin/plinthar ]]; then
  run_on_board "$root/usr/bin/plinthar" --version || fail "plinthar --version failed under qemu"
fi

if ((failures)); then
  echo "check-board-packages: $failures problem(s)" >&2
  exit 1
fi
echo "check-board-packages: ${#debs[@]} arm64 packages OK"
