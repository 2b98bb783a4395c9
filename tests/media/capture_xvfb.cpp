/*
 * Runs a private Xvfb server for a test and draws on it. The constructor starts the server, learns
 * the display number it chose through a pipe, points DISPLAY at it and opens the connection that
 * the drawing and window helpers share. Those helpers need that connection, so they must not be
 * called if the server did not start or after kill_server. They end with XSync, so their effect is
 * already on the server when code on another connection looks. The destructor stops the server and
 * then deals with DISPLAY.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "media/capture_xvfb.hpp"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vh::test {

PrivateXvfb::PrivateXvfb(uint32_t width, uint32_t height) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string fd_text = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The software cursor stays on: captures must not contain it, and moving it must
    // not count as a change.
    std::vector<std::string> args = {"Xvfb",       "-displayfd", fd_text,      "-nolisten",
                                     "tcp",        "-screen",    "0",          screen,
                                     "+extension", "DAMAGE",     "+extension", "RANDR"};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must stay unchanged until the spawn is
    // done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end must survive exec in the child; the dup2 onto itself clears
    // close-on-exec there only.
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end closed, a server that dies early ends the pipe, and
    // the read below stops at once and not after the full timeout.
    close(fds[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(fds[0]);
        return;
    }
    std::string number;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // The ten seconds apply to each byte, not to the whole number. The server writes its
        // number and a newline once it is ready, so this also waits for startup.
        if (poll(&p, 1, 10000) <= 0) break;
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    // The old value has to be kept before setenv replaces it.
    if (const char* old = std::getenv("DISPLAY")) saved_display_ = old;
    setenv("DISPLAY", name_.c_str(), 1);
    display_ = XOpenDisplay(name_.c_str());
}

void PrivateXvfb::kill_server() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    // Sending the signal alone would leave a zombie, so waitpid collects the process. Setting pid_
    // to -1 afterwards makes a second call, such as the destructor's after a test has killed the
    // server itself, skip this part.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    // Tests run in parallel, each with its own server: another one may soon take the
    // number just freed, and code that reopens $DISPLAY would reach it. Point it at a
    // number that no server here is given.
    setenv("DISPLAY", ":65000", 1);
}

// kill_server overwrites DISPLAY, so the variable can be restored only after it has run.
PrivateXvfb::~PrivateXvfb() {
    kill_server();
    if (saved_display_) {
        setenv("DISPLAY", saved_display_->c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

void PrivateXvfb::fill(int x, int y, unsigned w, unsigned h, uint32_t rgb) {
    GC gc = XCreateGC(display_, root(), 0, nullptr);
    XSetForeground(display_, gc, rgb);
    XFillRectangle(display_, root(), gc, x, y, w, h);
    XFreeGC(display_, gc);
    XSync(display_, False);
}

// Draws w x h pixels given row by row, so rgb must hold at least w * h values. Each takes four
// bytes, which matches the 32-bit row padding and leaves no gap between rows.
void PrivateXvfb::put(int x, int y, unsigned w, unsigned h, const std::vector<uint32_t>& rgb) {
    const int screen = DefaultScreen(display_);
    // XDestroyImage frees the data, so hand it a malloc'd copy.
    auto* data = static_cast<char*>(std::malloc(static_cast<size_t>(w) * h * 4));
    std::memcpy(data, rgb.data(), static_cast<size_t>(w) * h * 4);
    XImage* image = XCreateImage(display_, DefaultVisual(display_, screen),
                                 DefaultDepth(display_, screen), ZPixmap, 0, data, w, h, 32, 0);
    GC gc = XCreateGC(display_, root(), 0, nullptr);
    XPutImage(display_, root(), gc, image, 0, 0, x, y, w, h);
    XFreeGC(display_, gc);
    XDestroyImage(image);
    XSync(display_, False);
}

bool PrivateXvfb::set_monitors(const std::vector<Monitor>& monitors) {
    // The server's automatic monitor (one per output) cannot be deleted; it gives way
    // when a monitor of ours claims its output, so the first one does.
    int count = 0;
    XRRMonitorInfo* existing = XRRGetMonitors(display_, root(), False, &count);
    std::vector<Atom> ours;
    for (int i = 0; i < count; ++i) {
        // Monitors set by an earlier call are removed first, so a new call replaces the layout and
        // does not add to it.
        if (!existing[i].automatic) ours.push_back(existing[i].name);
    }
    if (existing) XRRFreeMonitors(existing);
    for (Atom name : ours) XRRDeleteMonitor(display_, root(), name);
    RROutput output = None;
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(display_, root())) {
        if (res->noutput > 0) output = res->outputs[0];
        XRRFreeScreenResources(res);
    }
    bool first = true;
    for (const auto& m : monitors) {
        XRRMonitorInfo* info = XRRAllocateMonitor(display_, first && output != None ? 1 : 0);
        if (first && output != None) info->outputs[0] = output;
        first = false;
        info->name = XInternAtom(display_, m.name.c_str(), False);
        info->x = m.x;
        info->y = m.y;
        info->width = static_cast<int>(m.w);
        info->height = static_cast<int>(m.h);
        // The size in millimetres is made up at 4 pixels per millimetre: 1000 pixels give 250.
        info->mwidth = static_cast<int>(m.w / 4);
        info->mheight = static_cast<int>(m.h / 4);
        XRRSetMonitor(display_, root(), info);
        XRRFreeMonitors(info);
    }
    XSync(display_, False);
    count = 0;
    // The request can fail without a return value, so the list is read back. It must have the same
    // count and, in the same order, the same names, x positions and widths.
    XRRMonitorInfo* now = XRRGetMonitors(display_, root(), True, &count);
    bool all = count == static_cast<int>(monitors.size());
    for (int i = 0; all && i < count; ++i) {
        char* name = XGetAtomName(display_, now[i].name);
        all = name && monitors[i].name == name && now[i].x == monitors[i].x &&
              now[i].width == static_cast<int>(monitors[i].w);
        if (name) XFree(name);
    }
    if (now) XRRFreeMonitors(now);
    return all;
}

// Creates a window on top of the others and gives it the keyboard focus. The caller destroys it.
// With override_redirect a window manager leaves its position and size alone.
Window PrivateXvfb::focus_window(int x, int y, unsigned w, unsigned h) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x202020;
    Window window = XCreateWindow(display_, root(), x, y, w, h, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window);
    XSync(display_, False);
    // X refuses the focus to a window that is not viewable, so the window is mapped first.
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    return window;
}

// Gives the same pixels for the same seed, so a test can build the expected picture again.
std::vector<uint32_t> test_pattern(unsigned w, unsigned h, uint32_t seed) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& p : px) {
        state = state * 1664525u + 1013904223u;
        // Dropping the low byte, the least random part of such a generator, leaves a 0xRRGGBB
        // value with a zero top byte. For seed 0 the state starts at 1, and the first pixel is
        // 1015568748 >> 8 = 3967065.
        p = state >> 8;
    }
    return px;
}

}  // namespace vh::test
