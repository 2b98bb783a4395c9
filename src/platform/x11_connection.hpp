#pragma once
// One Xlib display connection owned by a platform facility, and Xlib's
// process-wide error handlers.
//
// Xlib's default handlers end the process: an I/O error (the server went away)
// calls exit(), and a protocol error (a request naming a window destroyed
// meanwhile) prints and exits too. Every connection opened here survives both:
// a lost server marks the connection lost, and protocol errors are recorded
// instead of being fatal. Protocol errors on connections opened elsewhere
// (SDL's two, a library's) are recorded too, as errors of other connections,
// unless a handler installed before ours takes them. A lost server on a
// connection opened elsewhere still ends the process as Xlib's handler does:
// Xlib offers no way back from it on a connection whose exit handler is not
// ours, and the window that connection served is gone. This is the only place
// in the program that installs Xlib's process-wide handlers, and they are in
// place before anything in the process opens an X connection.

// Our result type first: Xlib defines `Status` as a macro.
#include "util/result.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace vh::platform {

// XInitThreads and the error handlers, once per process. Several threads of
// the server modes talk to Xlib (capture, cursor, clipboard, input, the pad
// and window layers), and Xlib is only safe for that when this ran before the
// first connection opened; open() below calls it, and so does SDL's start.
void init_xlib_threads();

// Protocol errors on connections not opened here, since the process started.
struct X11OtherConnectionErrors {
    uint64_t count = 0;
    int last_code = 0;     // e.g. BadWindow
    int last_request = 0;  // the major opcode, e.g. 25 for X_SendEvent
};
X11OtherConnectionErrors x11_errors_on_other_connections();

class X11Connection {
  public:
    // Opens `display_name`, or $DISPLAY when empty. Fails with a readable text
    // when there is no display to talk to.
    static Result<X11Connection> open(const std::string& display_name = {});

    X11Connection(X11Connection&&) noexcept = default;
    X11Connection& operator=(X11Connection&&) noexcept = default;
    ~X11Connection();

    Display* display() const { return state_ ? state_->display : nullptr; }
    Window root() const { return DefaultRootWindow(state_->display); }
    int screen() const { return DefaultScreen(state_->display); }

    // True once the server connection broke; no further request may be sent.
    bool lost() const { return state_->lost.load(std::memory_order_acquire); }

    // The error code of the last protocol error on this connection since the
    // previous call, 0 when there was none. Call after XSync to learn whether
    // the requests before it failed.
    int take_last_error();

    struct State {
        Display* display = nullptr;
        std::atomic<bool> lost{false};
        std::atomic<int> last_error{0};    // taken by take_last_error()
        std::atomic<int> latest_error{0};  // never cleared; read by X11ErrorTrap
        std::atomic<uint64_t> error_count{0};
    };

  private:
    explicit X11Connection(std::unique_ptr<State> state) : state_(std::move(state)) {}
    std::unique_ptr<State> state_;
    friend class X11ErrorTrap;
};

// Whether the requests sent on one connection since this point failed. Errors
// are counted rather than taken, so traps nest and leave take_last_error() to
// whoever else asks. The connection must outlive the trap.
class X11ErrorTrap {
  public:
    explicit X11ErrorTrap(const X11Connection& connection);
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // XSync (skipped once the connection is lost), then error_code().
    int sync_and_check();
    // Without a round trip: the code of a protocol error reported since
    // construction (0: none), -1 once the connection is lost. Requests that wait
    // for a reply have had their errors reported by the time they return.
    int error_code() const;

  private:
    const X11Connection::State* state_;
    uint64_t errors_before_;
};

}  // namespace vh::platform
