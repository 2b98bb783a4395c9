# Tests of module codec: conversion exactness, H.264 round trips, encoder selection, JPEG.
# The JPEG tests write grey and CMYK images with libturbojpeg itself, images the
# program's own encoder never makes.
pkg_check_modules(CODEC_TEST_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
vh_tests(codec GLOB codec_*.cpp LIBS vh_codec PkgConfig::CODEC_TEST_TURBOJPEG)
