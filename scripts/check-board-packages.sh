#!/usr/bin/env bash
# Unpacks the arm64 .debs of a folder into a scratch root, the way a board
# image takes them, and checks them there under qemu-user:
#  - every package is arm64 and every ELF file in it is AArch64;
#  - the deliverables and the soname and development links are where the
#    README says;
#  - every dynamic program and library resolves all of its libraries from the
#    unpacked root plus the arm64 system libraries (asked of the AArch64
#    dynamic loader itself), and the programs start.
# Usage: scripts/check-board-packages.sh DIR
set -euo pipefail

dir=${1:?usage: check-board-packages.sh DIR}
loader=/lib/ld-linux-aarch64.so.1   # libc6:arm64, where the board has it
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

failures=0
fail() { echo "check-board-packages: $*" >&2; failures=$((failures + 1)); }

shopt -s nullglob
debs=("$dir"/*_arm64.deb)
((${#debs[@]})) || { echo "check-board-packages: no arm64 packages in $dir" >&2; exit 1; }
for deb in "${debs[@]}"; do
  arch=$(dpkg-deb -f "$deb" Architecture)
  [[ $arch == arm64 ]] || fail "$(basename "$deb"): architecture $arch"
  dpkg-deb -x "$deb" "$root"
done

expected=(
  usr/bin/lorrel usr/bin/plinthar usr/bin/tamsel
  usr/lib/libquoin.so.6 usr/lib/libquoin.so
  usr/lib/libvorn_csi.a usr/lib/pkgconfig/vorn-csi.pc usr/lib/pkgconfig/quoin.pc
  usr/include/vorn
)
for path in "${expected[@]}"; do
  [[ -e $root/$path ]] || fail "missing /$path"
done

if [[ -e $root/usr/lib/libquoin.so.6 ]]; then
  soname=$(aarch64-linux-gnu-readelf -d "$root/usr/lib/libquoin.so.6" |
           sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname == libquoin.so.6 ]] || fail "libquoin.so.6 has soname '${soname}'"
fi

# The loader's --list resolves the libraries without running the program.
list_libraries() {
  qemu-aarch64 "$loader" --library-path "$root/usr/lib" --list "$1" 2>&1
}

while IFS= read -r -d '' file; do
  header=$(aarch64-linux-gnu-readelf -h "$file" 2>/dev/null) || continue
  rel=${file#"$root"/}
  grep -q 'Machine:.*AArch64' <<<"$header" || { fail "/$rel is not AArch64"; continue; }
  grep -q 'Type:.*REL ' <<<"$header" && continue      # objects inside static archives
  if aarch64-linux-gnu-readelf -d "$file" | grep -q '(NEEDED)'; then
    if ! libs=$(list_libraries "$file") || grep -q 'not found' <<<"$libs"; then
      fail "/$rel does not resolve its libraries:"$'\n'"$libs"
    fi
  fi
done < <(find "$root" -type f -print0)

run_on_board() {
  qemu-aarch64 -E "LD_LIBRARY_PATH=$root/usr/lib" "$@" >/dev/null 2>&1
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

# The development files build a board program: every installed header compiles
# on its own include paths from the .pc files, and libquoin links.
build_against() {  # pc-name header...
  local pc=$1; shift
  local src=$root/check_$pc.cpp flags
  flags=$(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/usr/lib/pkgconfig \
          pkg-config --cflags --libs "$pc") || { fail "pkg-config $pc failed"; return; }
  { printf '#include <%s>\n' "$@"; echo 'int main() { return 0; }'; } >"$src"
  # shellcheck disable=SC2086
  aarch64-linux-gnu-g++ -std=c++20 "$src" -o "$src.out" $flags -Wl,-rpath-link,"$root/usr/lib" ||
    fail "a program including the $pc headers does not build"
}
headers_of() { (cd "$root/usr/include" && find "$@" -name '*.h' 2>/dev/null | sort); }
if [[ -e $root/usr/lib/pkgconfig/vorn-csi.pc ]]; then
  mapfile -t csi_headers < <(headers_of vorn)
  build_against vorn-csi "${csi_headers[@]}"
fi
if [[ -e $root/usr/lib/pkgconfig/quoin.pc ]]; then
  mapfile -t quoin_headers < <(dpkg-deb -c "$dir"/vorn-platform-tools-dev_*_arm64.deb |
    awk '{print $6}' | sed -n 's|^\./usr/include/||p' | grep -v '^vorn/' | grep '\.h$')
  build_against quoin "${quoin_headers[@]}"
fi

if ((failures)); then
  echo "check-board-packages: $failures problem(s)" >&2
  exit 1
fi
echo "check-board-packages: ${#debs[@]} arm64 packages OK"
