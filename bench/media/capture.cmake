# Capture benchmarks; each starts its own Xvfb.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAPTURE_BENCH_X11 REQUIRED IMPORTED_TARGET x11 xrandr)
vh_bench(capture_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp
         ${PROJECT_SOURCE_DIR}/tests/media/capture_xvfb.cpp
         LIBS vh_capture PkgConfig::CAPTURE_BENCH_X11)
target_include_directories(capture_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
