vh_platform_facility(window_sdl_gl SOURCES window_sdl_gl.cpp window_sdl_events.cpp window_sdl_draw.cpp
                         window_sdl_x11.cpp popup_menu_sdl.cpp PKGS sdl2 gl x11
                         SDL2_ttf LIBS vh_platform_sdl_init vh_platform_cursor_sdl)
