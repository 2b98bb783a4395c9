#include "platform/x11_connection.hpp"

#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

namespace vh::platform {
namespace {

// Protocol errors arrive through one process-wide handler; it must find out
// whether the failing display is one of ours. Never destroyed: connections of
// threads that outlive main() may still report errors while the process exits.
std::mutex& registry_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<Display*, X11Connection::State*>& registry() {
    static auto* r = new std::map<Display*, X11Connection::State*>;
    return *r;
}
XErrorHandler previous_handler = nullptr;
XIOErrorHandler previous_io_handler = nullptr;

std::atomic<uint64_t> other_error_count{0};
std::atomic<int> other_last_code{0};
std::atomic<int> other_last_request{0};

int on_protocol_error(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(registry_mutex());
        auto it = registry().find(display);
        if (it != registry().end()) {
            X11Connection::State& state = *it->second;
            state.last_error.store(event->error_code, std::memory_order_release);
            state.latest_error.store(event->error_code, std::memory_order_relaxed);
            state.error_count.fetch_add(1, std::memory_order_release);
            return 0;
        }
    }
    // Another library's handler installed before ours still hears about its
    // own connections; without one the error is recorded here, never fatal.
    if (previous_handler) return previous_handler(display, event);
    other_last_code.store(event->error_code, std::memory_order_relaxed);
    other_last_request.store(event->request_code, std::memory_order_relaxed);
    other_error_count.fetch_add(1, std::memory_order_release);
    return 0;
}

// Xlib only consults a connection's exit handler when the process-wide I/O
// error handler returns; the default one ends the process instead.
int on_io_error(Display* display) {
    bool ours = false;
    {
        std::lock_guard lock(registry_mutex());
        ours = registry().count(display) != 0;
    }
    if (!ours && previous_io_handler) return previous_io_handler(display);
    return 0;
}

void on_connection_lost(Display*, void* user_data) {
    static_cast<X11Connection::State*>(user_data)->lost.store(true, std::memory_order_release);
}

// Xlib's own handler prints the error and ends the process. Installed once,
// as the first thing that talks to Xlib does (before SDL's video start, whose
// own handler passes every error on to the one it found).
void install_error_handlers_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Setting none installs Xlib's default; setting again returns it.
        const XErrorHandler before = XSetErrorHandler(nullptr);
        const XErrorHandler xlib_default = XSetErrorHandler(before);
        previous_handler = XSetErrorHandler(on_protocol_error);
        if (previous_handler == xlib_default || previous_handler == on_protocol_error)
            previous_handler = nullptr;
        previous_io_handler = XSetIOErrorHandler(on_io_error);
    });
}

}  // namespace

void init_xlib_threads() {
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
    install_error_handlers_once();
}

X11OtherConnectionErrors x11_errors_on_other_connections() {
    X11OtherConnectionErrors e;
    e.count = other_error_count.load(std::memory_order_acquire);
    e.last_code = other_last_code.load(std::memory_order_relaxed);
    e.last_request = other_last_request.load(std::memory_order_relaxed);
    return e;
}

Result<X11Connection> X11Connection::open(const std::string& display_name) {
    init_xlib_threads();
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!display) {
        const char* shown = display_name.empty() ? std::getenv("DISPLAY") : display_name.c_str();
        return fail(std::string("Cannot open X display ") + (shown ? shown : "(DISPLAY not set)"));
    }
    fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
    auto state = std::make_unique<State>();
    state->display = display;
    XSetIOErrorExitHandler(display, on_connection_lost, state.get());
    {
        std::lock_guard lock(registry_mutex());
        registry()[display] = state.get();
    }
    return X11Connection(std::move(state));
}

X11Connection::~X11Connection() {
    if (!state_) return;
    // Still registered while closing, so that errors raised by the final flush
    // stay quiet. A display opened meanwhile may reuse the pointer value: only
    // our own entry is removed.
    Display* display = state_->display;
    XCloseDisplay(display);
    std::lock_guard lock(registry_mutex());
    auto it = registry().find(display);
    if (it != registry().end() && it->second == state_.get()) registry().erase(it);
}

int X11Connection::take_last_error() {
    return state_->last_error.exchange(0, std::memory_order_acq_rel);
}

X11ErrorTrap::X11ErrorTrap(const X11Connection& connection)
    : state_(connection.state_.get()),
      errors_before_(state_->error_count.load(std::memory_order_acquire)) {}

int X11ErrorTrap::sync_and_check() {
    if (!state_->lost.load(std::memory_order_acquire)) XSync(state_->display, False);
    return error_code();
}

int X11ErrorTrap::error_code() const {
    if (state_->lost.load(std::memory_order_acquire)) return -1;
    if (state_->error_count.load(std::memory_order_acquire) == errors_before_) return 0;
    return state_->latest_error.load(std::memory_order_relaxed);
}

}  // namespace vh::platform
