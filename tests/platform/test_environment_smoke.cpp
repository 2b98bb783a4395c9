// The test environment (scripts/test-env.sh) provides a virtual display and a
// sound server; these checks fail loudly when either is missing so that the
// later media tests never skip silently for the wrong reason.
#include <gtest/gtest.h>
// Xlib defines macros such as Bool and None, so it comes after GoogleTest.
#include <X11/Xlib.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstdlib>

TEST(TestEnvironment, VirtualDisplayAnswers) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run the tests through scripts/test-env.sh";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    EXPECT_GT(DisplayWidth(display, DefaultScreen(display)), 0);
    XCloseDisplay(display);
}

TEST(TestEnvironment, SoundServerTakesAPlaybackStream) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run the tests through scripts/test-env.sh";
    pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "vellharbor-tests", PA_STREAM_PLAYBACK, nullptr,
                                      "smoke", &spec, nullptr, nullptr, &error);
    ASSERT_NE(stream, nullptr) << pa_strerror(error);
    short silence[960] = {};
    EXPECT_EQ(pa_simple_write(stream, silence, sizeof silence, &error), 0) << pa_strerror(error);
    pa_simple_free(stream);
}
