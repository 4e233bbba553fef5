# Shared build helpers: one way to declare unit tests and fuzz targets.
include_guard(GLOBAL)

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Sanitizer builds and static linking do not mix; deliverables that ship static
# call this and get a dynamic link under sanitizers only.
function(vorn_link_static target)
  if(NOT VORN_SANITIZE AND NOT VORN_FUZZ)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()

# vorn_add_gtest(NAME n SOURCES ... [LIBS ...] [LABELS ...] [ENV ...]
#                [INCLUDES ...] [DEFINITIONS ...] [DEPENDS ...])
# Builds a GoogleTest program and registers its cases with ctest. Every label
# also gets an aggregate target `tests_<label>` so a preset can build just what
# it runs (the TSan run builds only `tests_threads`).
if(NOT TARGET tests_threads)
  add_custom_target(tests_threads)
  add_custom_target(tests_fuzz)
endif()

# The test framework's headers cost most of a test source's compile time: they
# are compiled once, into a precompiled header every test program reuses.
if(BUILD_TESTING AND NOT TARGET vorn_gtest_pch)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vorn_gtest_pch.cpp CONTENT "// precompiled test framework headers\n")
  # An executable, so the header is compiled with the same position-independence
  # flags as the test programs that reuse it.
  add_executable(vorn_gtest_pch ${CMAKE_BINARY_DIR}/vorn_gtest_pch.cpp)
  target_link_libraries(vorn_gtest_pch PRIVATE GTest::gtest_main GTest::gmock)
  target_precompile_headers(vorn_gtest_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>
    <string> <vector> <cstdint> <cstring> <cstdio> <functional> <memory>)
endif()

function(vorn_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;INCLUDES;DEFINITIONS;DEPENDS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main GTest::gmock ${T_LIBS})
  target_precompile_headers(${T_NAME} REUSE_FROM vorn_gtest_pch)
  if(T_INCLUDES)
    target_include_directories(${T_NAME} PRIVATE ${T_INCLUDES})
  endif()
  if(T_DEFINITIONS)
    target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports out-of-bounds copies inside std::string concatenation that
    # cannot happen once the framework comes precompiled (a known false positive
    # of that release); tests only.
    target_compile_options(${T_NAME} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
  foreach(label IN LISTS T_LABELS)
    if(NOT TARGET tests_${label})
      add_custom_target(tests_${label})
    endif()
    add_dependencies(tests_${label} ${T_NAME})
  endforeach()
endfunction()

# vorn_add_fuzzer(NAME n SOURCES ... [LIBS ...] CORPUS dir [SECONDS s] [DICT file])
# The sources define LLVMFuzzerTestOneInput. With VORN_FUZZ (clang) it becomes a
# libFuzzer program run for SECONDS from a copy of CORPUS; otherwise a replay
# program that feeds every file of CORPUS once, so seeds stay regression tests
# in the ordinary and sanitizer builds.
function(vorn_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS;SECONDS;DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(NOT TARGET tests_fuzz)
    add_custom_target(tests_fuzz)
  endif()
  add_dependencies(tests_fuzz ${F_NAME})
  if(VORN_FUZZ)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus)
    set(dict "")
    if(F_DICT)
      set(dict "-dict='${F_DICT}'")
    endif()
    add_test(NAME ${F_NAME}
      COMMAND sh -c "rm -rf '${work}' && mkdir -p '${work}' && cp -r '${F_CORPUS}'/. '${work}'/ && exec \"$0\" -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -print_final_stats=1 ${dict} '${work}'" $<TARGET_FILE:${F_NAME}>)
    set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
  else()
    target_sources(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    add_test(NAME ${F_NAME}_replay COMMAND ${F_NAME} ${F_CORPUS})
    set_tests_properties(${F_NAME}_replay PROPERTIES LABELS fuzz_replay TIMEOUT 300)
  endif()
endfunction()
