vh_platform_facility(
    http_curl SOURCES http_curl.cpp http_curl_common.cpp http_curl_stream.cpp PKGS libcurl)
