# Writes the C++ source of the live page's files (src/pidmeter-serve/
# web_assets.h): each compressed with `gzip -9 -n` (no name, no time: the
# same bytes on every build), as a byte array with its ETag, the start of
# the SHA-256 of those bytes. Run with cmake -P on the build host, also
# when cross compiling:
#   -DGZIP=<host gzip> -DOUTPUT=<.cpp> -DWORK_DIR=<dir>
#   -DPAGE=<index.html> -DSCRIPT=<live.js> -DSTYLE=<live.css>
#   -DUPLOT_SCRIPT=<uPlot.iife.min.js> -DUPLOT_STYLE=<uPlot.min.css>
cmake_minimum_required(VERSION 3.16)

set(ETAG_HEX_DIGITS 16)
set(entries "")
set(arrays "")

function(embed path variable content_type is_page)
  set(file "${${variable}}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "The live page's file for ${path} is missing: ${file}")
  endif()
  set(compressed "${WORK_DIR}/${variable}.gz")
  execute_process(COMMAND "${GZIP}" -9 -n -c "${file}" OUTPUT_FILE "${compressed}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
  file(SHA256 "${compressed}" hash)
  string(SUBSTRING "${hash}" 0 ${ETAG_HEX_DIGITS} etag)
  file(READ "${compressed}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "// ${path}: ${file}\nconstexpr unsigned char ${variable}_GZIP[] = {\n    ${bytes}};\n\n")
  string(APPEND entries "    {\"${path}\", \"${content_type}\", ${variable}_GZIP, ${size}, \"\\\"${etag}\\\"\", ${is_page}},\n")
  set(arrays "${arrays}" PARENT_SCOPE)
  set(entries "${entries}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY "${WORK_DIR}")
embed("/" PAGE "text/html; charset=utf-8" true)
embed("/live.js" SCRIPT "text/javascript; charset=utf-8" false)
embed("/live.css" STYLE "text/css; charset=utf-8" false)
embed("/uplot.js" UPLOT_SCRIPT "text/javascript; charset=utf-8" false)
embed("/uplot.css" UPLOT_STYLE "text/css; charset=utf-8" false)

file(WRITE "${OUTPUT}.new"
"// Written by cmake/EmbedWebAssets.cmake at build time: do not edit.
#include \"pidmeter-serve/web_assets.h\"

namespace {

${arrays}}  // namespace

const WebAsset web_assets[] = {
${entries}};

const std::size_t web_asset_count = sizeof web_assets / sizeof web_assets[0];
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
