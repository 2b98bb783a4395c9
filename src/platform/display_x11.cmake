vh_platform_facility(display_x11 SOURCES display_x11.cpp PKGS x11 xrandr
                     LIBS vh_platform_x11_connection)
