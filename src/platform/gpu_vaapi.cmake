vh_platform_facility(gpu_vaapi SOURCES gpu_vaapi.cpp PKGS libva libva-drm)
