// A changing screen for the capture and streaming checks: one borderless
// window over the whole X screen, redrawn 60 times a second with moving
// coloured bars, so the capturer sees a new picture every frame (a still
// desktop gives only repeats). Prints "ready" once the first picture is up;
// ends on SIGTERM or after the seconds given as its argument (default 600),
// so it never outlives a test run.
//
//   screen_animator [seconds]

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) {
    stop_requested = 1;
}

unsigned long colour(int r, int g, int b) {
    return (static_cast<unsigned long>(r & 0xFF) << 16) |
           (static_cast<unsigned long>(g & 0xFF) << 8) | static_cast<unsigned long>(b & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    // Restarted system calls: a stop that arrives inside an Xlib call must
    // not end the connection with an I/O error.
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "screen_animator: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, screen);
    const Window window =
        XCreateWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);

    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::microseconds(16667);
    auto next = start;
    for (long frame = 0; !stop_requested; ++frame) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds)) break;
        XSetForeground(display, gc, colour(frame * 3, 40, 255 - frame * 3));
        XFillRectangle(display, window, gc, 0, 0, width, height);
        for (int bar = 0; bar < 8; ++bar) {
            const int x = static_cast<int>((frame * (4 + bar * 3) + bar * 240) % width);
            XSetForeground(display, gc, colour(bar * 32, 255 - bar * 24, frame * 5 + bar * 50));
            XFillRectangle(display, window, gc, x, bar * (height / 8), width / 6, height / 8);
        }
        XSync(display, False);
        if (frame == 0) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
