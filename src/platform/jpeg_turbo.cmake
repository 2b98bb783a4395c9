vh_platform_facility(jpeg_turbo SOURCES jpeg_turbo.cpp PKGS libturbojpeg)
