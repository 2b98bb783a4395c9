vh_platform_facility(hid_hidapi SOURCES hid_hidapi.cpp PKGS hidapi-hidraw)
