# Which tests the board build runs under qemu-user: every test of these folders
# gets the label `board` (the aarch64 test preset selects it). The render test
# stays out: it needs a GPU driver and a compositor, which the emulator has not.
include_guard(GLOBAL)

set(VORN_BOARD_TEST_DIRS csi isp_shell otp_tool platform tools)

# A folder's label reaches its subfolders only when they are created, and this
# runs after all of them exist, so the label is set on each folder of the tree.
function(vorn_label_test_tree dir label)
  set_property(DIRECTORY ${dir} APPEND PROPERTY LABELS ${label})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vorn_label_test_tree(${sub} ${label})
  endforeach()
endfunction()

if(CMAKE_CROSSCOMPILING)
  foreach(dir IN LISTS VORN_BOARD_TEST_DIRS)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "board tests: folder ${dir} has no CMakeLists.txt")
    endif()
    vorn_label_test_tree(${PROJECT_SOURCE_DIR}/${dir} board)
  endforeach()
endif()
