vh_platform_facility(capture_x11 SOURCES capture_x11.cpp capture_x11_reader.cpp capture_row_spans.cpp
                     PKGS x11 xext xdamage xfixes xrandr
                     LIBS vh_platform_display_x11 vh_platform_x11_connection)
