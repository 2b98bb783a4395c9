vh_platform_facility(
    udp_socket SOURCES udp_socket.cpp socket_read.cpp LIBS vh_platform_socket_nonblocking)
