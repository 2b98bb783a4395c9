vh_platform_facility(vpad_uinput SOURCES vpad_uinput.cpp)
