vh_platform_facility(
    window_find_x11 SOURCES window_find_x11.cpp PKGS x11 LIBS vh_platform_x11_connection)
