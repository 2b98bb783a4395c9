# Tests of module capture. Each test that needs a display starts its own Xvfb.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAPTURE_TEST_X11 REQUIRED IMPORTED_TARGET x11 xrandr)
vh_tests(capture GLOB capture_*.cpp LIBS vh_capture PkgConfig::CAPTURE_TEST_X11)
