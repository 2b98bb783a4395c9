#pragma once
// A private Xvfb per test, so that drawing on the root window and changing monitors
// never meets another test running at the same time.

#include <X11/Xlib.h>
#include <sys/types.h>
// Xlib's Status macro would hide vh::Status in files that include this first.
#undef Status

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vh::test {

class PrivateXvfb {
  public:
    // Starts Xvfb with one screen of width x height x 24 and points $DISPLAY at it.
    PrivateXvfb(uint32_t width = 1920, uint32_t height = 1080);
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    bool running() const { return display_ != nullptr; }
    const std::string& name() const { return name_; }
    // The test's own connection for drawing and configuration.
    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // Fills a rectangle of the root window with one 0xRRGGBB colour.
    void fill(int x, int y, unsigned w, unsigned h, uint32_t rgb);
    // Puts `rgb` pixels (0xRRGGBB, w x h, row by row) onto the root window.
    void put(int x, int y, unsigned w, unsigned h, const std::vector<uint32_t>& rgb);
    // Replaces the RandR monitors with the given (name, x, y, w, h) list.
    struct Monitor {
        std::string name;
        int x, y;
        unsigned w, h;
    };
    bool set_monitors(const std::vector<Monitor>& monitors);
    // Maps a top-level window at (x, y) of w x h and gives it the input focus.
    Window focus_window(int x, int y, unsigned w, unsigned h);
    // Stops the server (the test's own connection is closed first).
    void kill_server();

  private:
    pid_t pid_ = -1;
    std::string name_;
    std::optional<std::string> saved_display_;
    Display* display_ = nullptr;
};

// A deterministic pattern of 0xRRGGBB values.
std::vector<uint32_t> test_pattern(unsigned w, unsigned h, uint32_t seed);

}  // namespace vh::test
