# Module codec_decode: what a viewer needs, the H.264 decoder with its NV12
# output and JPEG frames decoded to BGRA.
vh_module(codec_decode GLOB codec_h264_decoder.cpp codec_jpeg_decode.cpp codec_nv12_repack.cpp
          codec_nv12_bands.cpp
          LIBS vh_util vh_platform_h264_av vh_platform_jpeg_turbo)
# Module codec: BGRA-to-NV12 conversion, the H.264 and JPEG encoders, on top of
# the decoders.
vh_module(codec GLOB codec_annexb.cpp codec_encoder_selection.cpp codec_h264_encoder.cpp
          codec_jpeg.cpp codec_jpeg_scale.cpp codec_nv12_convert.cpp codec_nv12_reference.cpp
          LIBS vh_codec_decode vh_util vh_capture vh_platform_h264_av vh_platform_jpeg_turbo)
