# Module capture: displays, encode GPUs and the desktop capturer.
vh_module(capture GLOB capture_*.cpp LIBS vh_util vh_platform_display_x11 vh_platform_capture_x11
          vh_platform_gpu_vaapi)
