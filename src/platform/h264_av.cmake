vh_platform_facility(h264_av SOURCES h264_av_encoder.cpp h264_av_decoder.cpp PKGS libavcodec
                         libavutil LIBS vh_platform_gpu_vaapi)
