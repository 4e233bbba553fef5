# Script mode (cmake -P): turns asset files into a C++ table of
# vorn_web_asset entries.
#   -DOUT=file.cpp -DNAME=function -DBASE=dir -DFILES=a,b,c (relative to BASE)
# Text types are served as UTF-8.
set(types
  ".html" "text/html"
  ".js" "text/javascript"
  ".css" "text/css"
  ".svg" "image/svg+xml"
  ".png" "image/png"
  ".json" "application/json"
  ".txt" "text/plain")

string(REPLACE "," ";" FILES "${FILES}")
set(body "// Generated from the asset files by embed_assets.cmake; do not edit.\n#include \"vorn/web.h\"\n\nnamespace {\n")
set(table "")
set(index 0)
foreach(file IN LISTS FILES)
  get_filename_component(ext "${file}" LAST_EXT)
  list(FIND types "${ext}" at)
  if(at LESS 0)
    message(FATAL_ERROR "embed_assets: no content type known for ${file}")
  endif()
  math(EXPR at "${at} + 1")
  list(GET types ${at} type)
  if(type MATCHES "^text/")
    string(APPEND type "; charset=utf-8")
  endif()
  file(READ "${BASE}/${file}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
  string(APPEND body "constexpr unsigned char kAsset${index}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"/${file}\", \"${type}\", {kAsset${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "const vorn_web_asset kAssets[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND body "std::span<const vorn_web_asset> ${NAME}() { return kAssets; }\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
