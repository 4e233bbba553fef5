# Install layout and Debian packages of the deliverables, kept in one place.
# Every rule is keyed on its target existing, so any subset of the tree
# installs and packages what it builds.
#
#   component  package                  contents
#   tools      vorn-platform-tools      lorrel, plinthar, tamsel, libquoin.so.6
#   dev        vorn-platform-tools-dev  libvorn_csi.a, libquoin.so, public headers, .pc files
#   standins   vorn-platform-standins   our own libsarn/libwelk/libpraxo/libhemmet;
#                                       leave it out where the board has the real ones
include_guard(GLOBAL)

# Plain lib/ on the board whatever the prefix; -DCMAKE_INSTALL_LIBDIR=... overrides.
set(CMAKE_INSTALL_LIBDIR lib CACHE PATH "Object code libraries (lib)")
include(GNUInstallDirs)

set(VORN_PROGRAMS lorrel plinthar tamsel)
set(VORN_CSI_LIBRARY vorn_csi)
set(VORN_QUOIN_LIBRARY quoin)
# Stand-ins for the board's own libraries that libquoin links: the ISP driver,
# tuning database, JSON and common libraries. (The TEE client stand-in is a
# static simulation and never leaves the build.)
set(VORN_STANDIN_LIBRARIES sarn welk praxo hemmet)
set(VORN_STANDIN_HEADER_DIRS platform/sarn platform/welk platform/praxo platform/hemmet)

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

# vorn_install_pkgconfig(NAME n TEMPLATE file COMPONENT c [PRIVATE_LIBS ...])
# The .pc file is written at install time so that its prefix is the one the
# tree is installed to (cmake --install --prefix, or /usr inside the packages).
function(vorn_install_pkgconfig)
  cmake_parse_arguments(P "" "NAME;TEMPLATE;COMPONENT" "PRIVATE_LIBS" ${ARGN})
  set(out "${PROJECT_BINARY_DIR}/pkgconfig/${P_NAME}.pc")
  list(JOIN P_PRIVATE_LIBS " " private_libs)
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(libdir \"${CMAKE_INSTALL_LIBDIR}\")
    set(includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(version \"${PROJECT_VERSION}\")
    set(private_libs \"${private_libs}\")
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
  if(IS_DIRECTORY "${dir}")
    install(DIRECTORY "${dir}/" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
            COMPONENT ${H_COMPONENT} FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
  endif()
endfunction()

foreach(program IN LISTS VORN_PROGRAMS)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    vorn_expect(tools "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>")
  endif()
endforeach()

if(TARGET ${VORN_CSI_LIBRARY})
  install(TARGETS ${VORN_CSI_LIBRARY} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  vorn_expect(dev "${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${VORN_CSI_LIBRARY}>")
  vorn_expect(dev "${CMAKE_INSTALL_INCLUDEDIR}/vorn")
  vorn_install_headers(DIR csi COMPONENT dev)
  vorn_install_pkgconfig(NAME vorn-csi TEMPLATE ${PROJECT_SOURCE_DIR}/cmake/pkgconfig/vorn-csi.pc.in
                         COMPONENT dev)
endif()

foreach(lib IN LISTS VORN_STANDIN_LIBRARIES)
  if(TARGET ${lib})
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      install(TARGETS ${lib} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
              COMPONENT standins NAMELINK_COMPONENT standins)
      vorn_expect_shared(${lib} standins standins)
    endif()
  endif()
endforeach()
foreach(dir IN LISTS VORN_STANDIN_HEADER_DIRS)
  vorn_install_headers(DIR ${dir} COMPONENT standins)
endforeach()

if(TARGET ${VORN_QUOIN_LIBRARY})
  install(TARGETS ${VORN_QUOIN_LIBRARY} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT tools NAMELINK_COMPONENT dev)
  vorn_expect_shared(${VORN_QUOIN_LIBRARY} tools dev)
  vorn_install_headers(DIR isp_shell COMPONENT dev)
  set(quoin_private "")
  foreach(lib IN LISTS VORN_STANDIN_LIBRARIES)
    list(APPEND quoin_private -l${lib})
  endforeach()
  vorn_install_pkgconfig(NAME quoin TEMPLATE ${PROJECT_SOURCE_DIR}/cmake/pkgconfig/quoin.pc.in
                         COMPONENT dev PRIVATE_LIBS ${quoin_private})
endif()

# Packages: one .deb per component, for the architecture being built.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn-platform-tools)
set(CPACK_PACKAGE_VENDOR "Vorn platform team")
set(CPACK_PACKAGE_CONTACT "Vorn platform team <platform@vorn.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "On-target tools of the Vorn AArch64 platform")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vorn-platform-tools)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME vorn-platform-tools-dev)
set(CPACK_DEBIAN_STANDINS_PACKAGE_NAME vorn-platform-standins)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "CSI decoder lorrel, Vulkan render test plinthar, OTP key-ID writer tamsel and the ISP tuning shell libquoin")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Static CSI library, libquoin link, public headers and pkg-config files")
set(CPACK_COMPONENT_STANDINS_DESCRIPTION
    "Stand-ins for the board's ISP driver, tuning database, JSON and common libraries; not for boards that ship the real ones")
# Dependencies are named by hand: dpkg-shlibdeps cannot tell the cross
# toolchain's runtime from the board's. The board libraries libquoin and tamsel
# link against come from the board image or from the stand-in package.
set(tools_depends "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1, libvulkan1, libwayland-client0, libpng16-16")
get_property(teec_system GLOBAL PROPERTY VORN_TEEC_SYSTEM)
if(teec_system)
  string(APPEND tools_depends ", libteec1")   # tamsel links the system's TEE client
endif()
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${tools_depends}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS vorn-platform-standins)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "vorn-platform-tools (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_STANDINS_PACKAGE_DEPENDS "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1")

# Only our own components become packages; install rules left in the default
# component by any folder stay out of them.
get_cmake_property(vorn_components COMPONENTS)
set(CPACK_COMPONENTS_ALL "")
foreach(component tools dev standins)
  if(component IN_LIST vorn_components)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
  endif()
endforeach()

include(CPack)

# The install rules checked on every ordinary test run (label `install`).
if(BUILD_TESTING AND VORN_INSTALL_EXPECT)
  list(JOIN VORN_INSTALL_EXPECT "," expect)
  add_test(NAME install_layout
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DWORK=${PROJECT_BINARY_DIR}/install_check
            -DCXX=${CMAKE_CXX_COMPILER} "-DEXPECT=${expect}"
            -P ${PROJECT_SOURCE_DIR}/cmake/VornInstallCheck.cmake)
  set_tests_properties(install_layout PROPERTIES LABELS install TIMEOUT 300)
endif()

include(VornBoardTests)
