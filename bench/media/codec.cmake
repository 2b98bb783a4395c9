# Per-frame costs of module codec: NV12 conversion, H.264 encode and decode, JPEG.
vh_bench(codec_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/codec_bench.cpp LIBS vh_codec)
