vh_platform_facility(tray_sni SOURCES tray_sni.cpp PKGS libsystemd)
