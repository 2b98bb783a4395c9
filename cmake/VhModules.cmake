# Small helpers so that every source folder declares itself the same way.
#
#   vh_module(<name> [GLOB <pattern>...] [LIBS ...])
#     One static library `vh_<name>` from the .cpp files of the calling folder
#     that match the patterns (default: every .cpp; sub-folders excluded), with
#     `src/` on the include path so that code includes "protocol/packet.hpp".
#
#   vh_tests(<name> [GLOB <pattern>...] [LIBS ...])
#     One GoogleTest executable `<name>_tests` from the matching .cpp files of
#     the calling folder, registered with CTest test by test.
#
#   vh_bench(<name> SOURCES ... [LIBS ...])
#     One Google Benchmark executable.

function(_vh_sources out)
  set(patterns ${ARGN})
  if(NOT patterns)
    set(patterns *.cpp)
  endif()
  set(found)
  foreach(pattern ${patterns})
    file(GLOB matched CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
    list(APPEND found ${matched})
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(vh_module name)
  cmake_parse_arguments(ARG "" "" "GLOB;LIBS" ${ARGN})
  _vh_sources(sources ${ARG_GLOB})
  add_library(vh_${name} STATIC ${sources})
  target_include_directories(vh_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vh_${name} PUBLIC Threads::Threads ${ARG_LIBS})
endfunction()

function(vh_tests name)
  cmake_parse_arguments(ARG "" "" "GLOB;LIBS" ${ARGN})
  _vh_sources(sources ${ARG_GLOB})
  add_executable(${name}_tests ${sources})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name}_tests PRIVATE GTest::gtest_main GTest::gmock ${ARG_LIBS})
  set(test_env "")
  if(VH_SANITIZE)
    set(test_env ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
    # Mesa unloads its software driver when a window test closes its context,
    # and LeakSanitizer then sees the driver's allocations from a module it can
    # no longer name. Loaded from the start, the driver stays to the end, where
    # its memory is still referenced and nothing is reported.
    find_file(VH_MESA_SOFTWARE_DRIVER swrast_dri.so
              PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri NO_DEFAULT_PATH)
    if(VH_MESA_SOFTWARE_DRIVER)
      list(APPEND test_env ENVIRONMENT_MODIFICATION "LD_PRELOAD=set:${VH_MESA_SOFTWARE_DRIVER}")
      target_sources(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/sanitizer_options.cpp)
    endif()
  endif()
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${test_env})
endfunction()

function(vh_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark_main ${ARG_LIBS})
endfunction()
