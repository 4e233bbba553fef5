#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run its demo.
# Idempotent; run as root on Debian 12.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3
  # lorrel charts
  gnuplot-nox
  # libquoin's JSON stand-in
  nlohmann-json3-dev
  # plinthar: Vulkan, Wayland, shaders, a software GPU and a headless compositor
  libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers vulkan-tools
  glslang-tools spirv-tools
  libwayland-dev wayland-protocols weston
  imagemagick
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "install-deps: all ${#packages[@]} packages present"
