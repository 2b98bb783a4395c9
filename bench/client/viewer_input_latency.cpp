// Input to wire: how long a key press, a key release and a pointer move take
// from the X server (XTest) to
//   1. the viewer's input channel (the window thread's share), and
//   2. a kind 5 datagram at a scripted host on loopback (window, channel,
//      network thread and the socket).
// Events come at random moments, as a person's do, not in step with the
// transport's pass. Run inside scripts/test-env.sh (it types into $DISPLAY).
//
//   3. with a host executable given, the injected event at a real host on
//      loopback: `vellharbor --host` on a display of its own, where a window
//      of ours holds the focus and sees the keys and moves the host injects.
//
//   viewer_input_latency [samples [host executable]]
//                                      prints p50 / p90 / p99 / max per kind
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "client/native_client.hpp"
#include "client/viewer_window.hpp"
#include "platform/sdl_init.hpp"
#include "protocol/input_event.hpp"
#include "scripted_udp_host.hpp"
// Xlib's macros come after everything else.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vh::protocol::MouseKbEvent;

// Meeting point of the thread that observes events and the driver thread that waits for them. The
// mutex guards `seen`, which keeps events in the order they were added.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<MouseKbEvent, Clock::time_point>> seen;

    // The caller passes the arrival time, so waiting for the mutex here does not count towards a
    // sample.
    void add(MouseKbEvent e, Clock::time_point at) {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::move(e), at);
        changed.notify_all();
    }
    // Called before each sample is sent, so that a late event from an earlier round cannot answer
    // for the new one.
    void clear() {
        std::lock_guard lock(mutex);
        seen.clear();
    }
    // Waits for an event that `match` accepts; its arrival time.
    template <class Match>
    std::optional<Clock::time_point> wait_for(Match match, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        std::optional<Clock::time_point> at;
        // The condition is tested before the first sleep too, so an event that came between the
        // send and this call is still found. On a timeout `at` stays empty.
        changed.wait_for(lock, limit, [&] {
            for (auto it = seen.begin(); it != seen.end(); ++it) {
                if (match(it->first)) {
                    at = it->second;
                    // Drops the match and everything before it: with a move, a press and a release
                    // queued, a wait for the press leaves only the release. The time is copied
                    // first because erasing invalidates `it`.
                    seen.erase(seen.begin(), it + 1);
                    return true;
                }
            }
            return false;
        });
        return at;
    }
};

// Searches the direct children of the root window for the viewer's class name. It gives 0 while
// there is no such window, which drive() takes as a reason to try again.
Window find_viewer(Display* d) {
    Window root_return, parent, *children = nullptr, found = 0;
    unsigned count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            XClassHint hint{};
            if (XGetClassHint(d, children[i], &hint)) {
                if (hint.res_class && std::string(hint.res_class) == "VellHarborD3D11Viewer")
                    found = children[i];
                // Xlib allocates both strings for each window asked about, so they are freed on
                // every pass, match or not.
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
        }
    }
    if (children) XFree(children);
    return found;
}

// Takes its own copy of the samples because it sorts them. Values come in as microseconds and are
// printed as milliseconds.
void report(const char* what, std::vector<double> us) {
    if (us.empty()) {
        std::printf("%-12s no samples\n", what);
        return;
    }
    std::sort(us.begin(), us.end());
    // Picks a sample by rank without interpolating: of 10 samples, 0.99 gives index 9, the
    // largest. The limit keeps the index inside the vector for a `q` of 1.
    auto at = [&](double q) { return us[std::min(us.size() - 1, size_t(q * double(us.size())))]; };
    std::printf("%-12s n=%zu p50 %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n", what, us.size(),
                at(0.50) / 1000, at(0.90) / 1000, at(0.99) / 1000, us.back() / 1000);
}

// Delays in microseconds. A round that times out adds nothing, so the three lists can differ in
// length.
struct Samples {
    std::vector<double> press_us, release_us, move_us;
};

// Finds the viewer window, puts the pointer and the focus there, and types,
// moves and times `samples` rounds; sets `stop` when done.
Samples drive(Arrivals& arrivals, std::atomic<bool>& stop, int samples) {
    Samples out;
    Display* d = XOpenDisplay(nullptr);
    Window viewer = 0;
    // Up to 500 tries 10 ms apart, so the window has roughly five seconds to appear. Without a
    // display the loop does not run at all.
    for (int i = 0; d && i < 500 && !(viewer = find_viewer(d)); ++i)
        std::this_thread::sleep_for(10ms);
    if (!viewer) {
        std::fprintf(stderr, "no viewer window\n");
        // Set on this path too, because the reader thread and the viewer would otherwise go on
        // waiting for a driver that has given up.
        stop = true;
        if (d) XCloseDisplay(d);
        return out;
    }
    std::this_thread::sleep_for(300ms);
    XWindowAttributes a{};
    XGetWindowAttributes(d, viewer, &a);
    int wx = 0, wy = 0;
    Window child;
    // The viewer's own corner expressed in root coordinates, which is what the XTest motion
    // requests take.
    XTranslateCoordinates(d, viewer, DefaultRootWindow(d), 0, 0, &wx, &wy, &child);
    XTestFakeMotionEvent(d, -1, wx + a.width / 2, wy + a.height / 2, CurrentTime);
    XSetInputFocus(d, viewer, RevertToParent, CurrentTime);
    // Waits until the server has handled the pointer and focus requests; keys sent before the
    // focus has moved would go to another window.
    XSync(d, False);
    std::this_thread::sleep_for(300ms);
    const KeyCode key = XKeysymToKeycode(d, XK_a);
    // Builds a matcher for one direction of the key, so a press is never timed by its release.
    auto is_key = [](bool down) {
        return [down](const MouseKbEvent& e) {
            const auto* k = std::get_if<vh::protocol::Key>(&e);
            return k && k->vk == 0x41 && k->down == down;
        };
    };
    auto is_move = [](const MouseKbEvent& e) {
        return std::holds_alternative<vh::protocol::MouseMoveAbs>(e);
    };
    std::mt19937 rng(7);
    auto pause = [&] {
        // Between 2 and just under 12 ms. The fixed seed repeats the same sequence of pauses on
        // every run.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 10000));
    };
    auto time_one = [&](auto send, auto match, std::vector<double>& into) {
        arrivals.clear();
        // Taken before the send, so the request's way to the X server is part of the delay.
        const auto t0 = Clock::now();
        send();
        // Without this the request could stay in Xlib's output buffer, since the wait below does
        // not touch the X connection.
        XFlush(d);
        // The delay ends at the recorded arrival, not when this thread wakes. A lost event costs
        // one second and leaves no sample.
        if (auto at = arrivals.wait_for(match, 1s))
            into.push_back(
                double(std::chrono::duration_cast<std::chrono::nanoseconds>(*at - t0).count()) /
                1000.0);
        pause();
    };
    for (int i = 0; i < samples && !stop.load(); ++i) {
        time_one([&] { XTestFakeKeyEvent(d, key, True, CurrentTime); }, is_key(true), out.press_us);
        time_one([&] { XTestFakeKeyEvent(d, key, False, CurrentTime); }, is_key(false),
                 out.release_us);
        // Alternates 40 pixels left and right of the centre so that every request really moves the
        // pointer. For a window 1280 wide at the left edge, x is 600, then 680.
        const int x = wx + a.width / 2 + (i % 2 ? 40 : -40);
        time_one([&] { XTestFakeMotionEvent(d, -1, x, wy + a.height / 2, CurrentTime); }, is_move,
                 out.move_us);
    }
    XCloseDisplay(d);
    stop = true;
    return out;
}

void report_all(const char* title, const Samples& s) {
    std::printf("%s\n", title);
    report("key press", s.press_us);
    report("key release", s.release_us);
    report("pointer move", s.move_us);
}

}  // namespace

// POSIX leaves this declaration to the program. Xvfb gets the environment unchanged; the host gets
// a copy with another DISPLAY.
extern "C" char** environ;

// A window covering the host's display with the focus, turning what the host
// injects into the events the viewer sent.
class HostObserver {
  public:
    HostObserver(const std::string& display, Arrivals& arrivals) : arrivals_(arrivals) {
        d_ = XOpenDisplay(display.c_str());
        // No thread is started in this case, and ok() tells the caller.
        if (!d_) return;
        const int screen = DefaultScreen(d_);
        w_ = XCreateSimpleWindow(d_, RootWindow(d_, screen), 0, 0,
                                 unsigned(DisplayWidth(d_, screen)),
                                 unsigned(DisplayHeight(d_, screen)), 0, 0, 0);
        XSelectInput(d_, w_, KeyPressMask | KeyReleaseMask | PointerMotionMask);
        XMapWindow(d_, w_);
        XSync(d_, False);
        // The focus can only be given to a window that is viewable, so the mapping gets time to
        // take effect first.
        std::this_thread::sleep_for(100ms);
        XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
        XSync(d_, False);
        // Looked up on this display because key codes belong to the server, and may differ from
        // those on the viewer's display.
        key_ = XKeysymToKeycode(d_, XK_a);
        // Started last: run() reads the connection and the key code without a lock, so both must
        // be final by now.
        thread_ = std::thread([this] { run(); });
    }
    ~HostObserver() {
        // The thread must be gone before the connection it reads is closed. It notices the flag
        // within about one 20 ms poll.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }

  private:
    void run() {
        while (!stop_) {
            // Empties Xlib's own queue before polling; events already read into it would not make
            // the socket readable again.
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                // Stamped before add() so that its lock is not counted.
                const auto at = Clock::now();
                if ((e.type == KeyPress || e.type == KeyRelease) && e.xkey.keycode == key_)
                    arrivals_.add(vh::protocol::Key{0x41, 0x1E, e.type == KeyPress, false}, at);
                else if (e.type == MotionNotify)
                    arrivals_.add(vh::protocol::MouseMoveAbs{}, at);
            }
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&p, 1, 20);
        }
    }
    // Must outlive this object, because the thread adds to it until the destructor has joined.
    Arrivals& arrivals_;
    Display* d_ = nullptr;
    Window w_ = 0;
    KeyCode key_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Starts Xvfb on a free display; its name (":N") and pid.
std::pair<std::string, pid_t> start_xvfb() {
    // Xvfb chooses the display number itself and writes it to the pipe, ended by a newline: "99"
    // becomes ":99".
    int fds[2];
    if (pipe(fds) != 0) return {"", -1};
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb",     "-displayfd", fd,  "-nolisten",  "tcp",
                                     "-noreset", "-screen",    "0", "1280x720x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) return {"", -1};
    // With our copy of the write end open, the read below would never see the end of the pipe if
    // Xvfb quit without writing.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    return {":" + number, pid};
}

int main(int argc, char** argv) {
    // At least 10 samples; text that is not a number counts as 0 and so gives 10 as well.
    const int samples = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    const std::string host_exe = argc > 2 ? argv[2] : "";
    // Comes before any display is opened, as the window, driver and observer threads use Xlib side
    // by side.
    vh::platform::prepare_xlib_threads();

    // 1. The window alone: its input channel read at once by a thread of ours.
    {
        auto [shared, channels] = vh::client::make_viewer_shared();
        shared->frame_event = vh::platform::FrameEvent::create();
        Arrivals arrivals;
        std::thread reader([&, s = shared] {
            while (!s->stop.load()) {
                // The time limit lets the loop look at `stop` even when no input comes.
                auto e = channels.input_rx.recv(20ms);
                if (e) arrivals.add(*e, Clock::now());
            }
        });
        Samples window_samples;
        std::thread driver([&, s = shared] { window_samples = drive(arrivals, s->stop, samples); });
        const auto result = vh::client::run_viewer_window(shared, nullptr, nullptr, false);
        // The window can also end by itself or fail; the reader and the driver's sampling loop
        // both finish on this flag.
        shared->stop = true;
        driver.join();
        reader.join();
        if (!result) {
            std::fprintf(stderr, "window: %s\n", result.error().c_str());
            return 1;
        }
        report_all("XTest event to the viewer's input channel:", window_samples);
    }

    // 2. The whole viewer to a scripted host's socket.
    vh::testing::ScriptedUdpHost host("4711");
    Arrivals arrivals;
    host.on_packet([&](const vh::testing::UdpSeen& p) {
        if (p.kind == 12) {  // hello: accepted, so the session stays on direct UDP
            const std::string ok = "OK";
            host.send(13, {reinterpret_cast<const uint8_t*>(ok.data()), ok.size()}, p.from);
            return;
        }
        if (p.kind == 7) {  // ping: answered as a host does, so the viewer never finds it silent
            host.send(8, p.payload, p.from, p.timestamp_us);
            return;
        }
        if (p.kind != 5) return;
        // Uses the time noted with the packet, so parsing is not counted. A payload that does not
        // parse is passed over.
        if (auto event = vh::protocol::parse_mouse_kb_event(p.payload)) arrivals.add(*event, p.at);
    });
    vh::client::NativeClientOptions options;
    options.start_audio = false;
    options.watch_clipboard = false;
    options.deps.stun_servers = [] { return std::vector<vh::HostPort>{}; };
    Samples wire_samples;
    std::thread driver;
    // The driver needs the shared state, which reaches us only through this callback. Its thread
    // keeps a copy of the pointer, so the state lives as long as the driver uses it.
    options.on_shared = [&](const std::shared_ptr<vh::client::ViewerShared>& shared) {
        driver =
            std::thread([&, shared] { wire_samples = drive(arrivals, shared->stop, samples); });
    };
    const auto result = vh::client::run_native_client("127.0.0.1:1", host.port(), "4711", false,
                                                      nullptr, std::move(options));
    // Not joinable if the callback never ran. The samples may be read only after the join.
    if (driver.joinable()) driver.join();
    if (!result) {
        std::fprintf(stderr, "viewer: %s\n", result.error().c_str());
        return 1;
    }
    report_all("XTest event to the kind 5 datagram at a scripted host on loopback:", wire_samples);
    if (host_exe.empty()) return 0;

    // 3. A real host on a display of its own.
    auto [host_display, xvfb] = start_xvfb();
    // A bare ":" means that Xvfb ended without naming a display.
    if (xvfb < 0 || host_display == ":") {
        std::fprintf(stderr, "no display for the host\n");
        return 1;
    }
    Arrivals injected;
    pid_t host_pid = -1;
    {
        // Lives in this block so that its connection closes before Xvfb is stopped below; by
        // default Xlib ends the whole process when a connection is lost.
        HostObserver observer(host_display, injected);
        std::vector<std::string> env_text;
        // The old DISPLAY is left out so that the host sees a single entry, the one for its own
        // display.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_text.emplace_back(*e);
        env_text.push_back("DISPLAY=" + host_display);
        // Points into `env_text`, so it is built only after the last string was added; growing the
        // vector later would leave the pointers dangling.
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::vector<std::string> args = {host_exe, "--host", "--pin", "4711"};
        std::vector<char*> host_argv;
        for (auto& a : args) host_argv.push_back(a.data());
        host_argv.push_back(nullptr);
        if (!observer.ok() || posix_spawn(&host_pid, host_exe.c_str(), nullptr, nullptr,
                                          host_argv.data(), env.data()) != 0) {
            std::fprintf(stderr, "host did not start\n");
            kill(xvfb, SIGTERM);
            return 1;
        }
        std::this_thread::sleep_for(1500ms);
        vh::client::NativeClientOptions real;
        real.start_audio = false;
        real.watch_clipboard = false;
        real.deps.stun_servers = [] { return std::vector<vh::HostPort>{}; };
        Samples host_samples;
        std::thread host_driver;
        real.on_shared = [&](const std::shared_ptr<vh::client::ViewerShared>& shared) {
            // Events are sent on the viewer's display and observed on the host's. Both times come
            // from the same steady clock of one machine, so they can be subtracted.
            host_driver =
                std::thread([&, shared] { host_samples = drive(injected, shared->stop, samples); });
        };
        const auto ran = vh::client::run_native_client("127.0.0.1", 9792, "4711", false, nullptr,
                                                       std::move(real));
        if (host_driver.joinable()) host_driver.join();
        // Does not return here, so the host and Xvfb are still stopped below.
        if (!ran) std::fprintf(stderr, "viewer: %s\n", ran.error().c_str());
        report_all("XTest event at the viewer to the event the host injected (own display):",
                   host_samples);
    }
    // The host goes first, while its display still exists. Each wait collects the ended child so
    // that none is left as a zombie.
    kill(host_pid, SIGTERM);
    waitpid(host_pid, nullptr, 0);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return 0;
}
