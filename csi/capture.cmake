# Live capture side of the CSI library: text parsers, driver command channel,
# device bring-up, receive paths and the capture session.
target_sources(vorn_csi PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/csi_text_parse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/csi_cmd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/csi_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/csi_receive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/csi_session.cpp
)
# Internal entry points of the capture modules (not installed): the modules
# share them, and tests and benchmarks of this tree reach them through
# vorn_csi_internal.
target_include_directories(vorn_csi PRIVATE ${CMAKE_CURRENT_LIST_DIR}/private)
add_library(vorn_csi_internal INTERFACE)
target_include_directories(vorn_csi_internal INTERFACE ${CMAKE_CURRENT_LIST_DIR}/private)
target_link_libraries(vorn_csi_internal INTERFACE vorn_csi)

set(_capture_tests ${CMAKE_CURRENT_LIST_DIR}/tests/capture)
vorn_add_fuzzer(NAME csi_text_parse_fuzz
  SOURCES ${_capture_tests}/fuzz_text_parse.cpp
  LIBS vorn_csi
  CORPUS ${_capture_tests}/fuzz_text_corpus
  SECONDS 60)
# Driver answers: every private ioctl is answered from the fuzz input.
vorn_add_fuzzer(NAME csi_driver_reply_fuzz
  SOURCES ${_capture_tests}/fuzz_driver_replies.cpp
  LIBS vorn_csi_internal
  CORPUS ${_capture_tests}/fuzz_driver_corpus
  SECONDS 60)
if(TARGET csi_driver_reply_fuzz)
  target_link_options(csi_driver_reply_fuzz PRIVATE -Wl,--wrap=ioctl)
endif()

if(BUILD_TESTING AND TARGET qdv_sim)
  vorn_add_gtest(NAME csi_capture_text_tests
    SOURCES ${_capture_tests}/text_parse_test.cpp
    LIBS vorn_csi_internal qdv_sim
    LABELS capture)
  vorn_add_gtest(NAME csi_capture_cmd_tests
    SOURCES ${_capture_tests}/cmd_test.cpp
    LIBS vorn_csi_internal qdv_sim
    LABELS capture)
  vorn_add_gtest(NAME csi_capture_device_tests
    SOURCES ${_capture_tests}/device_test.cpp
    LIBS vorn_csi_internal qdv_sim
    LABELS capture)
  if(TARGET qdv_sim_synth)
    vorn_add_gtest(NAME csi_capture_receive_tests
      SOURCES ${_capture_tests}/receive_test.cpp
      LIBS vorn_csi_internal qdv_sim qdv_sim_synth
      LABELS threads)
    vorn_add_gtest(NAME csi_capture_session_tests
      SOURCES ${_capture_tests}/session_test.cpp
      LIBS vorn_csi_internal qdv_sim qdv_sim_synth
      LABELS threads)
  endif()
  if(TARGET qdv_sim_synth AND EXISTS ${PROJECT_SOURCE_DIR}/tools/csi_capture/CMakeLists.txt
     AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/lorrel/CMakeLists.txt)
    add_test(NAME csi_capture_full_session
      COMMAND bash ${_capture_tests}/full_session_test.sh $<TARGET_FILE:csi_capture_sim> $<TARGET_FILE:lorrel>
              ${CMAKE_CURRENT_BINARY_DIR}/full_session)
    set_tests_properties(csi_capture_full_session PROPERTIES TIMEOUT 120 LABELS capture)
  endif()
endif()
