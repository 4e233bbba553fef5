# vorn_web_embed(TARGET t NAME fn BASE dir FILES a.html b.js ...)
# Embeds the files (paths relative to BASE, served as "/<path>") into target t
# as a table returned by `std::span<const vorn_web_asset> fn()`; declare it
# where it is used. Rebuilt when an asset changes.
set(VORN_WEB_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cmake CACHE INTERNAL "")

function(vorn_web_embed)
  cmake_parse_arguments(E "" "TARGET;NAME;BASE" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_NAME}.cpp)
  set(deps "")
  foreach(f IN LISTS E_FILES)
    list(APPEND deps ${E_BASE}/${f})
  endforeach()
  string(REPLACE ";" "," files_arg "${E_FILES}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNAME=${E_NAME} -DBASE=${E_BASE} "-DFILES=${files_arg}"
            -P ${VORN_WEB_EMBED_SCRIPT}
    DEPENDS ${deps} ${VORN_WEB_EMBED_SCRIPT}
    COMMENT "Embedding web assets for ${E_TARGET}"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${out})
endfunction()

# vorn_add_browser_test(NAME n SCRIPT s.py [ARGS ...] [DEPENDS targets...] [PATHS dirs...])
# A test that drives a page in headless Chromium through web/tests/
# browser_driver.py (importable from SCRIPT, as are modules in PATHS). It
# runs under the Debian Python, which carries the Selenium bindings.
find_program(VORN_BROWSER_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(VORN_BROWSER_DRIVER_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests CACHE INTERNAL "")

function(vorn_add_browser_test)
  cmake_parse_arguments(B "" "NAME;SCRIPT" "ARGS;DEPENDS;PATHS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_test(NAME ${B_NAME} COMMAND ${VORN_BROWSER_PYTHON} ${B_SCRIPT} ${B_ARGS})
  list(PREPEND B_PATHS ${VORN_BROWSER_DRIVER_DIR})
  list(JOIN B_PATHS ":" python_path)
  set_tests_properties(${B_NAME} PROPERTIES LABELS "browser;threads" TIMEOUT 180
    ENVIRONMENT "PYTHONPATH=${python_path};PYTHONDONTWRITEBYTECODE=1")
  foreach(t IN LISTS B_DEPENDS)
    add_dependencies(tests_threads ${t})
  endforeach()
endfunction()
