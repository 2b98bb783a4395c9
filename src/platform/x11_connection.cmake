vh_platform_facility(x11_connection SOURCES x11_connection.cpp PKGS x11)
