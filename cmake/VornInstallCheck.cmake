# Installs each component of a built tree into its own scratch prefix and
# checks the result: every expected file is in its component and in no other,
# soname links point at the versioned file, the .pc files carry the prefix
# installed to, and the public headers compile on their own from the
# installed include folders (as C++20, and as C too where the header says it
# is C with an extern "C" guard).
#
# cmake -DBUILD_DIR=... -DWORK=... -DCXX=... -DCC=... -DLIBDIR=lib/... -DEXPECT=comp|path,comp|path=target,...
#       -P VornInstallCheck.cmake
# A `path=target` entry is a symbolic link that must point at `target`.
cmake_minimum_required(VERSION 3.25)

set(components tools libquoin dev standins standins_dev)
set(problems "")
macro(problem text)
  list(APPEND problems "${text}")
endmacro()

file(REMOVE_RECURSE "${WORK}")
foreach(component IN LISTS components)
  execute_process(
    COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK}/${component}"
            --component ${component}
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    problem("installing component ${component} failed: ${err}")
  endif()
endforeach()

string(REPLACE "," ";" entries "${EXPECT}")
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 component)
  list(GET parts 1 path)
  set(link_target "")
  if(path MATCHES "^(.*)=(.*)$")
    set(path "${CMAKE_MATCH_1}")
    set(link_target "${CMAKE_MATCH_2}")
  endif()
  set(file "${WORK}/${component}/${path}")
  if(NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
    problem("${path} is missing from component ${component}")
  elseif(link_target)
    if(NOT IS_SYMLINK "${file}")
      problem("${path} is not a symbolic link")
    else()
      file(READ_SYMLINK "${file}" points_at)
      if(NOT points_at STREQUAL link_target)
        problem("${path} points at ${points_at}, not ${link_target}")
      endif()
    endif()
  endif()
  foreach(other IN LISTS components)
    if(NOT other STREQUAL component AND (EXISTS "${WORK}/${other}/${path}" OR IS_SYMLINK "${WORK}/${other}/${path}"))
      problem("${path} is also in component ${other}")
    endif()
  endforeach()
endforeach()

foreach(component dev standins_dev)
  file(GLOB pc_files "${WORK}/${component}/${LIBDIR}/pkgconfig/*.pc")
  if(NOT pc_files)
    problem("component ${component} installs no .pc file")
  endif()
  foreach(pc IN LISTS pc_files)
    file(STRINGS "${pc}" prefix_line REGEX "^prefix=")
    if(NOT prefix_line STREQUAL "prefix=${WORK}/${component}")
      get_filename_component(name "${pc}" NAME)
      problem("${name} has '${prefix_line}', not the prefix installed to")
    endif()
  endforeach()
endforeach()

# One translation unit per header: each must compile with nothing before it.
set(headers "")
foreach(component dev standins_dev)
  file(GLOB_RECURSE found RELATIVE "${WORK}/${component}/include" "${WORK}/${component}/include/*.h")
  if(NOT found)
    problem("component ${component} installs no header")
  endif()
  list(APPEND headers ${found})
endforeach()
set(unit_dir "${WORK}/units")
file(MAKE_DIRECTORY "${unit_dir}")
foreach(header IN LISTS headers)
  string(MAKE_C_IDENTIFIER "${header}" unit)
  file(WRITE "${unit_dir}/${unit}.cpp" "#include <${header}>\n")
  execute_process(
    COMMAND "${CXX}" -std=c++20 -fsyntax-only -I "${WORK}/dev/include" -I "${WORK}/standins_dev/include"
            "${unit_dir}/${unit}.cpp"
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    problem("installed header ${header} does not compile on its own: ${err}")
  endif()
  foreach(component dev standins_dev)
    set(path "${WORK}/${component}/include/${header}")
    if(EXISTS "${path}")
      file(READ "${path}" text)
      if(text MATCHES "extern \"C\"")
        file(WRITE "${unit_dir}/${unit}.c" "#include <${header}>\n")
        execute_process(
          COMMAND "${CC}" -std=c11 -fsyntax-only -I "${WORK}/dev/include" -I "${WORK}/standins_dev/include"
                  "${unit_dir}/${unit}.c"
          RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
        if(NOT rc EQUAL 0)
          problem("installed C header ${header} does not compile as C: ${err}")
        endif()
      endif()
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "install layout:\n  ${text}")
endif()
list(LENGTH entries checked)
list(LENGTH headers header_count)
message(STATUS "install layout: ${checked} files in their components, ${header_count} headers compile")
