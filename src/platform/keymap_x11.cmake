vh_platform_facility(keymap_x11 SOURCES keymap_x11.cpp)
