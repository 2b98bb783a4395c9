vh_platform_facility(cursor_sdl SOURCES cursor_sdl.cpp PKGS sdl2)
