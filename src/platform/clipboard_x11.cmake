vh_platform_facility(clipboard_x11 SOURCES clipboard_x11.cpp PKGS x11 xfixes
                     LIBS vh_platform_x11_connection)
