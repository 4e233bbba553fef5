#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run its demo.
# Idempotent; run as root on Debian 12.
# Usage: scripts/install-deps.sh [--cross]
#   --cross  also installs the AArch64 cross compiler, qemu-user and the arm64
#            libraries the board build links against (Debian multiarch).
set -euo pipefail

cross=0
for arg in "$@"; do
  case "$arg" in
    --cross) cross=1 ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done

packages=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3
  # the source format check of the test command, and faster rebuilds
  clang-format ccache
  # lorrel charts
  gnuplot-nox
  # libquoin's JSON stand-in
  nlohmann-json3-dev
  # plinthar: Vulkan, Wayland, shaders, a software GPU and a headless compositor
  libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers vulkan-tools
  glslang-tools spirv-tools
  libwayland-dev wayland-protocols weston
  imagemagick
  # packaging: manual pages from --help (help2man) and from source (scdoc),
  # lintian and man for the consumer test
  help2man scdoc lintian man-db
  # plinthar: saved and checked frames are PNG pictures
  libpng-dev
  # csi_export: HDF5 and MATLAB writers; NumPy, h5py and SciPy read its output in the tests
  libhdf5-dev libmatio-dev zlib1g-dev
  python3-numpy python3-h5py python3-scipy
  # web layer (HTTP server) and the browser tests of its pages
  libcpp-httplib-dev python3-selenium chromium chromium-driver
)

# The board build: host cross tools plus the arm64 halves of the -dev packages
# above (all Multi-Arch: same, so they sit beside the amd64 ones).
cross_packages=(
  g++-aarch64-linux-gnu qemu-user qemu-user-binfmt binfmt-support
  libc6:arm64 libstdc++6:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64
  libvulkan-dev:arm64 libwayland-dev:arm64
  # the board's OP-TEE client library, which the arm64 tamsel links
  optee-client-dev:arm64
  # plinthar's PNG library for the board build
  libpng-dev:arm64
  # the web layer's HTTP library for the arm64 programs that serve a page
  libcpp-httplib-dev:arm64
)
if ((cross)); then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
  fi
  packages+=("${cross_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
echo "install-deps: all ${#packages[@]} packages present"

# Tests start the programs they test: let the kernel hand arm64 programs to
# qemu-user, as qemu-user-binfmt does at boot where systemd runs.
if ((cross)) && [[ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]]; then
  update-binfmts --enable qemu-aarch64 ||
    echo "install-deps: warning: cannot register qemu-aarch64 with binfmt_misc;" \
         "tests that start arm64 programs will fail" >&2
fi
