# Builds the control-center page: one self-contained document made from the
# template src/web/page/index.html, whose lines of the form
#   <!-- include NAME -->
# (alone on their line, spaces around allowed) are replaced by the raw bytes of
# the file NAME beside the template. The result is written as a C++ byte array
# so the executable carries the page and needs no file at run time.
#
#   cmake -DPAGE_DIR=<src/web/page> -DOUT=<generated .cpp> -P inline_page.cmake
#
# A named file that does not exist is an error: a missing part must never turn
# into a silently empty view.
cmake_minimum_required(VERSION 3.25)

if(NOT PAGE_DIR OR NOT OUT)
  message(FATAL_ERROR "inline_page: PAGE_DIR and OUT are required")
endif()
set(template "${PAGE_DIR}/index.html")
if(NOT EXISTS "${template}")
  message(FATAL_ERROR "inline_page: ${template} does not exist")
endif()
file(READ "${template}" page)

# A marker line: start of text or a line break, optional blanks, the marker,
# optional blanks, then the line's end. The line breaks around it belong to the
# match so that only whole lines qualify; they are put back on replacement, and
# the closing one is handed on so that two marker lines in a row both qualify.
set(marker_re "(^|\n)[ \t]*<!-- include ([A-Za-z0-9_.-]+) -->[ \t]*\r?(\n|$)")
set(remaining "${page}")
set(page "")
while(TRUE)
  string(REGEX MATCH "${marker_re}" marker "${remaining}")
  if(marker STREQUAL "")
    break()
  endif()
  set(name "${CMAKE_MATCH_2}")
  set(part_path "${PAGE_DIR}/${name}")
  if(name STREQUAL "index.html" OR NOT EXISTS "${part_path}" OR IS_DIRECTORY "${part_path}")
    message(FATAL_ERROR "inline_page: index.html includes '${name}', which is not a file in ${PAGE_DIR}")
  endif()
  file(READ "${part_path}" part)
  string(FIND "${remaining}" "${marker}" at)
  string(LENGTH "${marker}" marker_len)
  math(EXPR after_at "${at} + ${marker_len}")
  string(SUBSTRING "${remaining}" 0 ${at} before)
  string(SUBSTRING "${remaining}" ${after_at} -1 after)
  set(lead "")
  if(marker MATCHES "^\n")
    set(lead "\n")
  endif()
  set(tail "")
  if(marker MATCHES "\n$")
    set(tail "\n")
  endif()
  string(APPEND page "${before}${lead}${part}")
  set(remaining "${tail}${after}")
endwhile()
string(APPEND page "${remaining}")

# Written through a scratch file so that the array holds exactly these bytes.
set(scratch "${OUT}.page.tmp")
file(WRITE "${scratch}" "${page}")
file(SIZE "${scratch}" size)
file(READ "${scratch}" hex HEX)
file(REMOVE "${scratch}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# One line per 32 bytes keeps the generated file readable by editors.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")

set(cpp "// Generated from src/web/page/ by cmake/inline_page.cmake; do not edit.\n")
string(APPEND cpp "#include <cstddef>\n\n")
string(APPEND cpp "namespace vh::web_server::page_bytes {\n")
string(APPEND cpp "extern const unsigned char kData[];\n")
string(APPEND cpp "extern const std::size_t kSize;\n")
string(APPEND cpp "const unsigned char kData[] = {\n${bytes}\n0x00};\n")
string(APPEND cpp "const std::size_t kSize = ${size};\n")
string(APPEND cpp "}  // namespace vh::web_server::page_bytes\n")

# Rewritten only when different, so an unchanged page does not rebuild the library.
set(staged "${OUT}.tmp")
file(WRITE "${staged}" "${cpp}")
file(COPY_FILE "${staged}" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${staged}")
