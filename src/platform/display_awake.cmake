vh_platform_facility(
    display_awake SOURCES display_awake.cpp PKGS x11 xscrnsaver LIBS vh_platform_x11_connection)
