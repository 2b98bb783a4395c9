vh_platform_facility(net_ifaddrs SOURCES net_ifaddrs.cpp)
