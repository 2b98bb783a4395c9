vh_platform_facility(input_xtest SOURCES input_xtest.cpp PKGS x11 xtst xext
                     LIBS vh_platform_x11_connection vh_platform_keymap_x11)
