# Runs `node --test` on each test file given after `--`, one file after
# another, and fails when any of them fails (after running them all).
#
#   cmake -DNODE=<node> -P run_each_file.cmake -- <file>...
#
# One node run per file rather than one run over all of them: the files must
# never overlap (the program's discovery and hosting ports are fixed), and the
# runner's own flag for that (--test-concurrency) is missing from Debian 12's
# node 18, whose runner starts every file at once.
if(NOT NODE)
  message(FATAL_ERROR "run_each_file.cmake: NODE is not set")
endif()

set(files "")
set(after_dashes OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_dashes)
    list(APPEND files "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes ON)
  endif()
endforeach()
if(NOT files)
  message(FATAL_ERROR "run_each_file.cmake: no test files given")
endif()

set(failed "")
foreach(file IN LISTS files)
  get_filename_component(name "${file}" NAME)
  message("==== ${name}")
  execute_process(COMMAND "${NODE}" --test "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message("==== ${name}: failed (${result})")
    list(APPEND failed "${name}")
  endif()
endforeach()

list(LENGTH files total)
if(failed)
  list(LENGTH failed count)
  list(JOIN failed ", " failed_text)
  message(FATAL_ERROR "${count} of ${total} page test files failed: ${failed_text}")
endif()
message("==== all ${total} page test files passed")
