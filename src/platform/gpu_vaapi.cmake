vh_platform_facility(gpu_vaapi SOURCES ${CMAKE_CURRENT_LIST_DIR} / gpu_vaapi.cpp PKGS libva libva -
                     drm)
