# Cross build for the AArch64 board with Debian's cross compiler
# (g++-aarch64-linux-gnu) and the arm64 multiarch libraries installed beside the
# host's ones (scripts/install-deps.sh --cross). Programs found at configure
# time (wayland-scanner, glslangValidator, gnuplot) are the host's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VORN_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VORN_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VORN_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VORN_CROSS_TRIPLET})

# Multiarch keeps the arm64 libraries under /usr/lib/aarch64-linux-gnu of the
# host itself, so the root is "/" and only the architecture subfolders differ.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config must see the arm64 .pc files and the architecture-free ones only,
# plus our description of the OP-TEE client library where its arm64 package is
# installed (the package has none of its own).
set(vorn_pkgconfig_libdir "/usr/lib/${VORN_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
if(EXISTS "/usr/lib/${VORN_CROSS_TRIPLET}/libteec.so")
  string(APPEND vorn_pkgconfig_libdir ":${CMAKE_CURRENT_LIST_DIR}/pkgconfig-aarch64")
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${vorn_pkgconfig_libdir}")
set(ENV{PKG_CONFIG_PATH} "")

# ctest runs the test programs through qemu-user. The arm64 C and C++ runtime
# come from the multiarch packages (libc6:arm64, libstdc++6:arm64) at the
# paths the board has them, so no -L prefix is given: qemu 7.2 also hangs in
# fork() under one. A preset may set its own emulator.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VORN_QEMU_AARCH64 qemu-aarch64)
  if(VORN_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VORN_QEMU_AARCH64}" CACHE STRING "Runs target programs on the build machine")
  endif()
endif()
