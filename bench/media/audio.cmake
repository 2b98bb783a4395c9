# Costs of module audio: ADPCM per packet, and delays through a PulseAudio null sink.
vh_bench(audio_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/audio_bench.cpp LIBS vh_audio)
