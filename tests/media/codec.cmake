# Tests of module codec: conversion exactness, H.264 round trips, encoder selection, JPEG.
vh_tests(codec GLOB codec_*.cpp LIBS vh_codec)
