vh_platform_facility(
    message_box_sdl SOURCES message_box_sdl.cpp PKGS sdl2 LIBS vh_platform_process_output)
