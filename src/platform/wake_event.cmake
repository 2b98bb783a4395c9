vh_platform_facility(wake_event SOURCES wake_event.cpp)
