vh_platform_facility(http_curl SOURCES http_curl.cpp PKGS libcurl)
