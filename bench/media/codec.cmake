# Per-frame costs of module codec: NV12 conversion, H.264 encode and decode, JPEG.
vh_bench(codec_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_bench.cpp LIBS vh_codec)

# Capture, conversion and encoding together on an X display, and the helpers of the
# comparison with the ffmpeg command-line tool (codec_vs_ffmpeg.sh). It has its own
# main for those helper modes, so it links the benchmark library without its main.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CODEC_BENCH_X11 REQUIRED IMPORTED_TARGET x11 xrandr)
add_executable(codec_pipeline_bench ${CMAKE_CURRENT_LIST_DIR}/codec_pipeline_bench.cpp
               ${PROJECT_SOURCE_DIR}/tests/media/capture_xvfb.cpp)
target_include_directories(codec_pipeline_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(codec_pipeline_bench PRIVATE benchmark::benchmark vh_codec vh_capture
                      PkgConfig::CODEC_BENCH_X11)
