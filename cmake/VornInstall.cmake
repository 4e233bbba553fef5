# Install layout and Debian packages of the deliverables, kept in one place.
# Every piece named here is required: configuration stops when one is missing.
# What one architecture leaves out is listed below with its reason.
#
#   component  package                  contents
#   tools      vorn-platform-tools      the programs of VORN_PROGRAMS and their manual pages
#   libquoin   libquoin<soversion>      libquoin.so.<soversion> (shlibs, ldconfig trigger)
#   dev        vorn-platform-tools-dev  libvorn_csi.a, libquoin.so, public headers, .pc files
#   standins   vorn-platform-standins   our own libsarn/libwelk/libpraxo/libhemmet; leave it
#                                       out where the board has the real ones
#   standins_dev vorn-platform-standins-dev  their development links, headers and .pc files
# Every package also carries /usr/share/doc/<package>/{copyright,changelog.gz}
# and, where cmake/debian/<package>.lintian-overrides exists, its overrides.
include_guard(GLOBAL)

# Libraries go to the multiarch folder (lib/aarch64-linux-gnu on the board),
# where the dynamic loader and pkg-config of a Debian system look for them.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries")
else()
  set(CMAKE_INSTALL_LIBDIR lib CACHE PATH "Object code libraries")
endif()
include(GNUInstallDirs)

# Every shipped program, one line each: "target|what it does" (the NAME line
# of its manual page). A program whose source folder holds <program>.1.scd gets
# its page from that source; every other one from its --help text.
set(VORN_PROGRAMS
  "lorrel|decode a capture file of CSI records into per-station files and charts"
  "csi_capture|take a capture of CSI records from the Wi-Fi driver"
  "csi_synth_cli|write a synthetic capture file of CSI records"
  "csi_export|export CSI captures as arrays for analysis (NumPy, HDF5, MATLAB, CSV)"
  "csi_view|serve a live view of a CSI capture to a web browser"
  "tuning_host|answer ISP tuning requests through libquoin on standard input or TCP"
  "plinthar|Vulkan render test drawing a fixed scene through Wayland or offscreen"
  "tamsel|write the RKEK identifier into the OTP fuses through OP-TEE")
set(VORN_CSI_LIBRARY vorn_csi)
set(VORN_QUOIN_LIBRARY quoin)
# Stand-ins for the board's own libraries that libquoin links: the ISP driver,
# tuning database, JSON and common libraries. (The TEE client stand-in is a
# static simulation and never leaves the build.)
set(VORN_STANDIN_LIBRARIES sarn welk praxo hemmet)
set(VORN_STANDIN_HEADER_DIRS platform/sarn platform/welk platform/praxo platform/hemmet)

# Programs an architecture leaves out of its packages, each with its reason.
get_property(teec_system GLOBAL PROPERTY VORN_TEEC_SYSTEM)
set(VORN_PROGRAMS_LEFT_OUT "")
if(CMAKE_CROSSCOMPILING)
  # The board build: tamsel must link the board's TEE client (optee-client-dev:arm64).
  if(NOT teec_system)
    message(FATAL_ERROR "tamsel: the board build needs the system's TEE client library "
                        "(scripts/install-deps.sh --cross)")
  endif()
  # csi_export is an analysis tool of the build machine: Debian's HDF5 and
  # MATIO development packages for arm64 cannot be installed beside the
  # host's (apt removes libhdf5-dev and libmatio-dev), so it is not built here.
  list(APPEND VORN_PROGRAMS_LEFT_OUT csi_export)
else()
  # The build machine has no TEE: its tamsel carries the simulated client,
  # which serves the tests and stays in the build tree.
  list(APPEND VORN_PROGRAMS_LEFT_OUT tamsel)
endif()

set(VORN_PACKAGE_TOOLS vorn-platform-tools)
set(VORN_PACKAGE_DEV vorn-platform-tools-dev)
set(VORN_PACKAGE_STANDINS vorn-platform-standins)
set(VORN_PACKAGE_STANDINS_DEV vorn-platform-standins-dev)
set(VORN_PACKAGE_LIBQUOIN libquoin)
foreach(target ${VORN_CSI_LIBRARY} ${VORN_QUOIN_LIBRARY} ${VORN_STANDIN_LIBRARIES})
  if(NOT TARGET ${target})
    message(FATAL_ERROR "packaging: library target ${target} is not defined")
  endif()
endforeach()
get_target_property(quoin_soversion ${VORN_QUOIN_LIBRARY} SOVERSION)
set(VORN_PACKAGE_LIBQUOIN libquoin${quoin_soversion})

# What the install-layout test expects: "component|path" or, for a symbolic
# link, "component|path=where it points".
set(VORN_INSTALL_EXPECT "")
macro(vorn_expect component path)
  list(APPEND VORN_INSTALL_EXPECT "${component}|${path}")
endmacro()

# A shared library's files: the versioned file and soname link in `component`,
# the development link in `namelink_component`.
function(vorn_expect_shared target component namelink_component)
  set(lib ${CMAKE_INSTALL_LIBDIR})
  get_target_property(version ${target} VERSION)
  get_target_property(soversion ${target} SOVERSION)
  vorn_expect(${component} "${lib}/$<TARGET_FILE_NAME:${target}>")
  if(version AND soversion)
    vorn_expect(${component} "${lib}/$<TARGET_SONAME_FILE_NAME:${target}>=$<TARGET_FILE_NAME:${target}>")
  endif()
  if(soversion)
    vorn_expect(${namelink_component} "${lib}/$<TARGET_LINKER_FILE_NAME:${target}>=$<TARGET_SONAME_FILE_NAME:${target}>")
  endif()
  set(VORN_INSTALL_EXPECT "${VORN_INSTALL_EXPECT}" PARENT_SCOPE)
endfunction()

# vorn_install_pkgconfig(NAME n TEMPLATE file COMPONENT c [DESCRIPTION d] [REQUIRES ...])
# The .pc file is written at install time so that its prefix is the one the
# tree is installed to (cmake --install --prefix, or /usr inside the packages).
function(vorn_install_pkgconfig)
  cmake_parse_arguments(P "" "NAME;TEMPLATE;COMPONENT;DESCRIPTION" "REQUIRES" ${ARGN})
  set(out "${PROJECT_BINARY_DIR}/pkgconfig/${P_NAME}.pc")
  list(JOIN P_REQUIRES " " requires)
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(libdir \"${CMAKE_INSTALL_LIBDIR}\")
    set(includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(version \"${PROJECT_VERSION}\")
    set(name \"${P_NAME}\")
    set(description \"${P_DESCRIPTION}\")
    set(requires \"${requires}\")
    configure_file(\"${P_TEMPLATE}\" \"${out}\" @ONLY)
  " COMPONENT ${P_COMPONENT})
  install(FILES "${out}" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${P_COMPONENT})
  vorn_expect(${P_COMPONENT} "${CMAKE_INSTALL_LIBDIR}/pkgconfig/${P_NAME}.pc")
  set(VORN_INSTALL_EXPECT "${VORN_INSTALL_EXPECT}" PARENT_SCOPE)
endfunction()

# vorn_install_headers(DIR d COMPONENT c): the include/ folder of a source
# folder, installed as it is laid out, so code includes the same paths in and
# out of the tree.
function(vorn_install_headers)
  cmake_parse_arguments(H "" "DIR;COMPONENT" "" ${ARGN})
  set(dir "${PROJECT_SOURCE_DIR}/${H_DIR}/include")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "packaging: public headers ${dir} are missing")
  endif()
  install(DIRECTORY "${dir}/" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT ${H_COMPONENT} FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
endfunction()

# ---- manual pages ---------------------------------------------------------------
# Built with the programs (not in sanitizer or fuzz trees, whose programs are
# not shipped). help2man runs the program through a command of the program's
# own name, so the page shows that name and not the build path; in the board
# build the command starts it under the emulator.
if(NOT VORN_SANITIZE AND NOT VORN_FUZZ)
  find_program(VORN_HELP2MAN help2man)
  find_program(VORN_SCDOC scdoc)
  if(NOT VORN_HELP2MAN OR NOT VORN_SCDOC)
    message(FATAL_ERROR "help2man or scdoc missing (scripts/install-deps.sh): the packages need manual pages")
  endif()
endif()
set(vorn_man_dir ${PROJECT_BINARY_DIR}/man)

function(vorn_manpage target name summary)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(page ${vorn_man_dir}/${name}.1)
  set(scd ${source_dir}/${name}.1.scd)
  if(EXISTS ${scd})
    configure_file(${scd} ${vorn_man_dir}/src/${name}.1.scd @ONLY)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" ${VORN_SCDOC} ${vorn_man_dir}/src/${name}.1.scd ${page}
      COMMAND gzip -9nf ${page}
      DEPENDS ${scd} ${vorn_man_dir}/src/${name}.1.scd
      COMMENT "Manual page of ${name} from its source"
      VERBATIM)
  else()
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    if(emulator)
      set(start "${emulator} -0 ${name} \"$<TARGET_FILE:${target}>\"")
    else()
      set(start "exec -a ${name} \"$<TARGET_FILE:${target}>\"")
    endif()
    # The page starts at the usage line: a banner before it (lorrel's carries a
    # timestamp) stays out. A program may end its help with status 1; a crash
    # still fails the page.
    file(GENERATE OUTPUT ${vorn_man_dir}/run/${name}
      CONTENT "#!/bin/bash
out=$(${start} \"$@\" 2>&1)
status=$?
((status <= 1)) || { printf '%s\\n' \"$out\" >&2; exit $status; }
if grep -qi 'usage:' <<<\"$out\"; then sed -n '/[Uu]sage:/,$p' <<<\"$out\"; else printf '%s\\n' \"$out\"; fi
"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E env "PATH=${vorn_man_dir}/run:$ENV{PATH}"
              ${VORN_HELP2MAN} --no-info --no-discard-stderr "--version-string=${PROJECT_VERSION}"
              "--name=${summary}" --output=${page} ${name}
      COMMAND gzip -9nf ${page}
      DEPENDS ${target} ${vorn_man_dir}/run/${name}
      COMMENT "Manual page of ${name} from its --help"
      VERBATIM)
  endif()
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  vorn_expect(tools "${CMAKE_INSTALL_MANDIR}/man1/${name}.1.gz")
  set(VORN_INSTALL_EXPECT "${VORN_INSTALL_EXPECT}" PARENT_SCOPE)
  set_property(GLOBAL APPEND PROPERTY VORN_MANPAGES ${page}.gz)
endfunction()

# ---- programs -------------------------------------------------------------------
foreach(entry IN LISTS VORN_PROGRAMS)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 program)
  list(GET fields 1 summary)
  if(program IN_LIST VORN_PROGRAMS_LEFT_OUT)
    continue()
  endif()
  if(NOT TARGET ${program})
    message(FATAL_ERROR "packaging: shipped program ${program} is not defined")
  endif()
  get_target_property(name ${program} OUTPUT_NAME)
  if(NOT name)
    set(name ${program})
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  vorn_expect(tools "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>")
  if(NOT VORN_SANITIZE AND NOT VORN_FUZZ)
    vorn_manpage(${program} ${name} "${summary}")
  endif()
endforeach()
# csi_export's HDF5 and MAT writers: a module the program loads for those
# formats only, from a private folder it finds relative to its own.
if(NOT csi_export IN_LIST VORN_PROGRAMS_LEFT_OUT)
  set(formats_dir ${CMAKE_INSTALL_LIBDIR}/vorn)
  install(TARGETS csi_export_formats LIBRARY DESTINATION ${formats_dir} COMPONENT tools)
  vorn_expect(tools "${formats_dir}/$<TARGET_FILE_NAME:csi_export_formats>")
  file(RELATIVE_PATH formats_dir_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/vorn)
  target_compile_definitions(csi_export_core PRIVATE VORN_CSI_EXPORT_MODULE_DIR="${formats_dir_from_bin}")
endif()
get_property(manpages GLOBAL PROPERTY VORN_MANPAGES)
if(manpages)
  add_custom_target(vorn_manpages ALL DEPENDS ${manpages})
endif()

# ---- libraries ------------------------------------------------------------------
install(TARGETS ${VORN_CSI_LIBRARY} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
vorn_expect(dev "${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${VORN_CSI_LIBRARY}>")
vorn_expect(dev "${CMAKE_INSTALL_INCLUDEDIR}/vorn")
vorn_install_headers(DIR csi COMPONENT dev)
vorn_install_pkgconfig(NAME vorn-csi TEMPLATE ${PROJECT_SOURCE_DIR}/cmake/pkgconfig/vorn-csi.pc.in
                       COMPONENT dev)

set(standin_descriptions
  "sarn|Stand-in of the board's ISP driver library"
  "welk|Stand-in of the board's ISP tuning database library"
  "praxo|Stand-in of the board's JSON library"
  "hemmet|Stand-in of the board's common utility library")
set(installed_standins "")
foreach(entry IN LISTS standin_descriptions)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 lib)
  list(GET fields 1 description)
  if(NOT lib IN_LIST VORN_STANDIN_LIBRARIES)
    message(FATAL_ERROR "packaging: ${lib} is described but not a stand-in library")
  endif()
  get_target_property(type ${lib} TYPE)
  if(NOT type STREQUAL "SHARED_LIBRARY")
    message(FATAL_ERROR "packaging: stand-in ${lib} must be a shared library, not ${type}")
  endif()
  install(TARGETS ${lib} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT standins NAMELINK_COMPONENT standins_dev)
  vorn_expect_shared(${lib} standins standins_dev)
  vorn_install_pkgconfig(NAME ${lib} TEMPLATE ${PROJECT_SOURCE_DIR}/cmake/pkgconfig/standin.pc.in
                         COMPONENT standins_dev DESCRIPTION "${description}")
  list(APPEND installed_standins ${lib})
endforeach()
foreach(dir IN LISTS VORN_STANDIN_HEADER_DIRS)
  vorn_install_headers(DIR ${dir} COMPONENT standins_dev)
endforeach()

install(TARGETS ${VORN_QUOIN_LIBRARY} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT libquoin NAMELINK_COMPONENT dev)
vorn_expect_shared(${VORN_QUOIN_LIBRARY} libquoin dev)
vorn_install_headers(DIR isp_shell COMPONENT dev)
# A host opens the database, driver and logger handles itself and includes
# the common header: the board libraries are public requirements.
vorn_install_pkgconfig(NAME quoin TEMPLATE ${PROJECT_SOURCE_DIR}/cmake/pkgconfig/quoin.pc.in
                       COMPONENT dev REQUIRES ${installed_standins})

# ---- copyright, changelog and lintian overrides of every package -----------------
set(vorn_debian_dir ${PROJECT_SOURCE_DIR}/cmake/debian)
# The packages with lintian overrides (cmake/debian/<package>.lintian-overrides).
set(VORN_PACKAGES_WITH_OVERRIDES ${VORN_PACKAGE_TOOLS} ${VORN_PACKAGE_STANDINS})
configure_file(${vorn_debian_dir}/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog ${vorn_debian_dir}/changelog.in)
add_custom_target(vorn_package_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)

function(vorn_install_package_docs component package)
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/${package})
  install(FILES ${vorn_debian_dir}/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${doc} COMPONENT ${component})
  vorn_expect(${component} "${doc}/copyright")
  vorn_expect(${component} "${doc}/changelog.gz")
  if(package IN_LIST VORN_PACKAGES_WITH_OVERRIDES)
    install(FILES ${vorn_debian_dir}/${package}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package} COMPONENT ${component})
    vorn_expect(${component} "${CMAKE_INSTALL_DATADIR}/lintian/overrides/${package}")
  endif()
  set(VORN_INSTALL_EXPECT "${VORN_INSTALL_EXPECT}" PARENT_SCOPE)
endfunction()

# ---- packages: one .deb per component, for the architecture being built ----------
get_cmake_property(vorn_components COMPONENTS)
set(CPACK_COMPONENTS_ALL "")
foreach(pair tools:${VORN_PACKAGE_TOOLS} libquoin:${VORN_PACKAGE_LIBQUOIN}
             dev:${VORN_PACKAGE_DEV} standins:${VORN_PACKAGE_STANDINS}
             standins_dev:${VORN_PACKAGE_STANDINS_DEV})
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  if(NOT component IN_LIST vorn_components)
    message(FATAL_ERROR "packaging: nothing is installed into component ${component}")
  endif()
  # Only our own components become packages; install rules left in the
  # default component by any folder stay out of them.
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  vorn_install_package_docs(${component} ${package})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VORN_PACKAGE_TOOLS})
set(CPACK_PACKAGE_VENDOR "Vorn platform team")
set(CPACK_PACKAGE_CONTACT "Vorn platform team <platform@vorn.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${VORN_PACKAGE_TOOLS})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_LIBQUOIN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_STANDINS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# shlibs files for the shared libraries, with the ldconfig trigger that goes
# with them. Written here rather than by CPack, whose generated ones run
# ldconfig from maintainer scripts instead of the trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
function(vorn_shared_library_control component package)
  set(shlibs "")
  foreach(lib IN LISTS ARGN)
    get_target_property(soversion ${lib} SOVERSION)
    get_target_property(output ${lib} OUTPUT_NAME)
    if(NOT output)
      set(output ${lib})
    endif()
    string(APPEND shlibs "lib${output} ${soversion} ${package} (>= ${PROJECT_VERSION})\n")
  endforeach()
  set(dir ${PROJECT_BINARY_DIR}/debian/${component})
  file(WRITE ${dir}/shlibs "${shlibs}")
  file(WRITE ${dir}/triggers "activate-noawait ldconfig\n")
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA "${dir}/shlibs;${dir}/triggers" PARENT_SCOPE)
endfunction()
vorn_shared_library_control(libquoin ${VORN_PACKAGE_LIBQUOIN} ${VORN_QUOIN_LIBRARY})
vorn_shared_library_control(standins ${VORN_PACKAGE_STANDINS} ${installed_standins})

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()

# Descriptions: the first line is the synopsis, the rest the long text.
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "On-target tools of the Vorn AArch64 platform
The CSI decoder lorrel, the capture client csi_capture, the capture
synthesiser csi_synth, the live view csi_view, the ISP tuning host
tuning_host, the Vulkan render test plinthar, on the build machine the CSI
exporter csi_export and, on the board, the OTP key-ID writer tamsel.")
set(CPACK_DEBIAN_LIBQUOIN_DESCRIPTION "ISP tuning shell library of the Vorn platform
libquoin answers JSON requests that read and change ISP settings, for a tuning
host process that loads it.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Development files of the Vorn platform tools
The static CSI library with its C++20 headers, the libquoin link with its C
headers, and pkg-config files for both.")
set(CPACK_DEBIAN_STANDINS_DESCRIPTION "Stand-ins for the Vorn board's ISP libraries
Our own ISP driver, tuning database, JSON and common libraries that libquoin
links. Not for boards that ship the real ones.")
set(CPACK_DEBIAN_STANDINS_DEV_DESCRIPTION "Development files of the Vorn board's ISP library stand-ins
Headers, development links and pkg-config files of the stand-in ISP driver,
tuning database, JSON and common libraries.")

# Dependencies. Our own packages are named by hand: libquoin needs the board's
# ISP libraries, which the stand-in package provides as vorn-isp-libraries (and
# so must whatever installs the real ones); tuning_host links libquoin and
# opens those libraries' handles itself.
set(tools_depends "${VORN_PACKAGE_LIBQUOIN} (= ${PROJECT_VERSION}), vorn-isp-libraries")
# Our shared libraries link the C and C++ runtime alone (the board check
# verifies it). dpkg-shlibdeps is not run on their packages: CPack would then
# add ldconfig calls to maintainer scripts, which the trigger replaces.
set(runtime_depends "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1")
set(libquoin_depends "vorn-isp-libraries, ${runtime_depends}")
set(standins_depends "${runtime_depends}")
if(NOT CMAKE_CROSSCOMPILING)
  # The build machine's programs: dpkg-shlibdeps reads what every binary links
  # and names the Debian packages that hold those libraries, with their
  # versions. Our own libraries are found in the build tree and carry no
  # package information: they are the hand-named ones above.
  find_program(VORN_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT VORN_DPKG_SHLIBDEPS AND NOT VORN_SANITIZE AND NOT VORN_FUZZ)
    message(FATAL_ERROR "dpkg-shlibdeps (dpkg-dev) missing: the packages' dependencies cannot be computed")
  endif()
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "")
  foreach(lib ${VORN_QUOIN_LIBRARY} ${installed_standins})
    get_target_property(dir ${lib} BINARY_DIR)
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${dir})
  endforeach()
else()
  # The board's packages: dpkg-shlibdeps cannot tell the cross toolchain's
  # runtime from the board's, so each program's libraries are listed by hand,
  # from what its arm64 binary links (aarch64-linux-gnu-objdump -p: NEEDED).
  # A shipped program that links another Debian library adds it here;
  # scripts/check-board-packages.sh fails on a library no Depends brings.
  set(board_program_depends
    "lorrel|"                                                  # static
    "csi_synth_cli|"
    "csi_capture|libcpp-httplib0.11"                           # --serve: the web layer
    "csi_view|libcpp-httplib0.11"
    "tuning_host|libcpp-httplib0.11"                           # --http
    "plinthar|libvulkan1, libwayland-client0, libpng16-16"
    "tamsel|libteec1")                                         # the board's TEE client
  set(board_libraries "")
  foreach(entry IN LISTS board_program_depends)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 program)
    if(NOT program IN_LIST VORN_PROGRAMS_LEFT_OUT)
      list(GET fields 1 libraries)
      string(REPLACE ", " ";" libraries "${libraries}")
      list(APPEND board_libraries ${libraries})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES board_libraries)
  list(JOIN board_libraries ", " board_libraries)
  string(APPEND tools_depends ", ${runtime_depends}")
  if(board_libraries)
    string(APPEND tools_depends ", ${board_libraries}")
  endif()
endif()
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${tools_depends}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "gnuplot-nox | gnuplot")   # lorrel's charts
set(CPACK_DEBIAN_LIBQUOIN_PACKAGE_DEPENDS "${libquoin_depends}")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${VORN_PACKAGE_LIBQUOIN} (= ${PROJECT_VERSION}), ${VORN_PACKAGE_STANDINS_DEV} (= ${PROJECT_VERSION}), pkgconf | pkg-config")
set(CPACK_DEBIAN_STANDINS_PACKAGE_DEPENDS "${standins_depends}")
set(CPACK_DEBIAN_STANDINS_DEV_PACKAGE_DEPENDS "${VORN_PACKAGE_STANDINS} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_STANDINS_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_STANDINS_PACKAGE_PROVIDES vorn-isp-libraries)

include(CPack)

# The install rules checked on every ordinary test run (label `install`).
if(BUILD_TESTING AND VORN_INSTALL_EXPECT)
  list(JOIN VORN_INSTALL_EXPECT "," expect)
  add_test(NAME install_layout
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DWORK=${PROJECT_BINARY_DIR}/install_check
            -DCXX=${CMAKE_CXX_COMPILER} -DCC=${CMAKE_C_COMPILER} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
            "-DEXPECT=${expect}"
            -P ${PROJECT_SOURCE_DIR}/cmake/VornInstallCheck.cmake)
  set_tests_properties(install_layout PROPERTIES LABELS install TIMEOUT 300)
endif()

include(VornBoardTests)
