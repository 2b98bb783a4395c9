# The page inliner (cmake/inline_page.cmake) on a small page folder of its
# own: whole marker lines are replaced by the named file's exact bytes, other
# text is left alone byte for byte, and a missing part stops the build.
#
#   cmake -DINLINER=<cmake/inline_page.cmake> -DWORK=<scratch folder> -P inline_page_test.cmake
cmake_minimum_required(VERSION 3.25)

set(failures 0)
macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

# The bytes of the array in a generated .cpp, as lower-case hex.
function(array_hex cpp out)
  file(READ "${cpp}" source)
  string(REGEX MATCH "kData\\[\\] = {\n([^}]*)}" _ "${source}")
  string(REGEX MATCHALL "0x[0-9a-f][0-9a-f]" bytes "${CMAKE_MATCH_1}")
  list(POP_BACK bytes)  # the closing NUL is no part of the page
  string(REPLACE "0x" "" hex "${bytes}")
  string(REPLACE ";" "" hex "${hex}")
  string(REGEX MATCH "kSize = ([0-9]+);" _ "${source}")
  set(${out} "${hex}" PARENT_SCOPE)
  set(${out}_size "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

function(text_hex text out)
  file(WRITE "${WORK}/expected.bin" "${text}")
  file(READ "${WORK}/expected.bin" hex HEX)
  file(SIZE "${WORK}/expected.bin" size)
  set(${out} "${hex}" PARENT_SCOPE)
  set(${out}_size "${size}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(page "${WORK}/page")
file(MAKE_DIRECTORY "${page}")

# Parts with text that CMake itself would treat specially in other places:
# list separators, brackets, backslashes, variable references, a generator
# expression, quotes, and UTF-8; one part without a final line break.
file(WRITE "${page}/a.css" "a { content: \"x;y\"; } /* [[ ]] \\n \${NOT_A_VAR} $<CONFIG> */\n")
file(WRITE "${page}/b.js" "const s = 'Đã bật chia sẻ máy!'; // ; ; [\n")
file(WRITE "${page}/c.html" "<p>no final newline</p>")
file(WRITE "${page}/index.html"
  "<!-- include a.css -->\n"
  "<style>\n"
  "  <!-- include a.css -->  \n"
  "<!-- include b.js -->\n"
  "</style>\n"
  "<p>text <!-- include b.js --> inline stays</p>\n"
  "<!-- include c.html -->\n"
  "<!-- include  b.js -->\n"
  "end; [x] \\ \${Y}\n"
  "<!-- include c.html -->")

set(out "${WORK}/page.cpp")
execute_process(COMMAND "${CMAKE_COMMAND}" -DPAGE_DIR=${page} -DOUT=${out} -P "${INLINER}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("the inliner failed on a valid page: ${err}")
else()
  file(READ "${page}/a.css" a)
  file(READ "${page}/b.js" b)
  file(READ "${page}/c.html" c)
  text_hex(
    "${a}\n<style>\n${a}\n${b}\n</style>\n<p>text <!-- include b.js --> inline stays</p>\n${c}\n<!-- include  b.js -->\nend; [x] \\ \${Y}\n${c}"
    want)
  array_hex("${out}" got)
  if(NOT got STREQUAL want)
    fail("inlined bytes differ:\n got  ${got}\n want ${want}")
  endif()
  if(NOT got_size STREQUAL want_size)
    fail("kSize ${got_size}, page is ${want_size} bytes")
  endif()

  # An unchanged page leaves the generated file untouched (no rebuild).
  file(TIMESTAMP "${out}" before "%s")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1.1)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DPAGE_DIR=${page} -DOUT=${out} -P "${INLINER}")
  file(TIMESTAMP "${out}" after "%s")
  if(NOT before STREQUAL after)
    fail("an unchanged page rewrote ${out}")
  endif()
endif()

# A part that does not exist, and the template naming itself, are errors.
foreach(bad missing.js index.html)
  file(WRITE "${page}/index.html" "<p>\n<!-- include ${bad} -->\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DPAGE_DIR=${page} -DOUT=${WORK}/bad.cpp -P "${INLINER}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0)
    fail("including ${bad} did not fail")
  elseif(NOT err MATCHES "${bad}")
    fail("the error for ${bad} does not name it: ${err}")
  endif()
  if(EXISTS "${WORK}/bad.cpp")
    fail("including ${bad} still wrote a page")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} failed")
endif()
message("inline_page: all cases passed")
