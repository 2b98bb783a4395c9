#pragma once
// What a private X display shows in the streaming tests: one colour over the
// whole screen, or rectangles of changing colour so that every frame differs.

#include <atomic>
#include <chrono>
#include <thread>

#include "private_display.hpp"
// Xlib's macros (None, Bool, Status) come after everything else.
#include <X11/Xlib.h>

namespace vh::testing {

// A full-screen window of one colour on the private display.
class ColouredScreen {
  public:
    explicit ColouredScreen(unsigned long rgb) {
        x_ = XOpenDisplay(private_display().c_str());
        if (!x_) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = rgb;
        window_ = XCreateWindow(x_, DefaultRootWindow(x_), 0, 0, 1920, 1080, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(x_, window_);
        XSync(x_, False);
    }
    ~ColouredScreen() {
        if (!x_) return;
        XDestroyWindow(x_, window_);
        XCloseDisplay(x_);
    }
    bool ok() const { return x_ != nullptr; }

  private:
    Display* x_ = nullptr;
    Window window_ = 0;
};

// Rectangles of changing colour drawn every 5 ms, so every frame differs.
class MovingContent {
  public:
    MovingContent() {
        x_ = XOpenDisplay(private_display().c_str());
        if (!x_) return;
        thread_ = std::thread([this] {
            const Window root = DefaultRootWindow(x_);
            GC gc = XCreateGC(x_, root, 0, nullptr);
            for (unsigned long i = 0; !stop_; ++i) {
                XSetForeground(x_, gc, (i * 2654435761u) & 0xFFFFFF);
                XFillRectangle(x_, root, gc, int((i * 37) % 1700), int((i * 23) % 900), 220, 180);
                XFlush(x_);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            XFreeGC(x_, gc);
        });
    }
    ~MovingContent() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (x_) XCloseDisplay(x_);
    }

  private:
    Display* x_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vh::testing
