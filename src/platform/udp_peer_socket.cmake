vh_platform_facility(udp_peer_socket SOURCES udp_peer_socket.cpp
                       LIBS vh_platform_udp_socket vh_platform_wake_event)
