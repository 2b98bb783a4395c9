vh_platform_facility(tcp_client SOURCES tcp_client.cpp)
