vh_platform_facility(sdl_init SOURCES sdl_init.cpp PKGS sdl2 x11 LIBS vh_platform_x11_connection)
