vh_platform_facility(cursor_xfixes SOURCES cursor_xfixes.cpp PKGS x11 xfixes
                     LIBS vh_platform_x11_connection)
