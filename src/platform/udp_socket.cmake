vh_platform_facility(udp_socket SOURCES udp_socket.cpp)
