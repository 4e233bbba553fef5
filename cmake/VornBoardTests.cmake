# Which tests the board build runs under qemu-user: every test of these folders
# gets the label `board` (the aarch64 test preset selects it). The render test
# stays out: it needs a GPU driver and a compositor, which the emulator has not.
include_guard(GLOBAL)

set(VORN_BOARD_TEST_DIRS csi isp_shell otp_tool platform tools)

if(CMAKE_CROSSCOMPILING)
  foreach(dir IN LISTS VORN_BOARD_TEST_DIRS)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      set_property(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} APPEND PROPERTY LABELS board)
    endif()
  endforeach()
endif()
