# Module codec: BGRA-to-NV12 conversion, the H.264 encoder and decoder, JPEG frames.
vh_module(codec GLOB codec_*.cpp LIBS vh_util vh_capture vh_platform_h264_av vh_platform_jpeg_turbo)
