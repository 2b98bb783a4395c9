vh_platform_facility(pad_sdl SOURCES pad_sdl.cpp PKGS sdl2 LIBS vh_platform_sdl_init)
