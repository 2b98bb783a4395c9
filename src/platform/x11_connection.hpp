#pragma once
// One Xlib display connection owned by a platform facility.
//
// Xlib's default handlers end the process: an I/O error (the server went away)
// calls exit(), and a protocol error (a requestor window destroyed under us)
// prints and exits too. Every connection opened here survives both: a lost
// server marks the connection lost, and protocol errors on our connections are
// recorded instead of being fatal. Connections opened elsewhere keep whatever
// handler was installed before.

// Our result type first: Xlib defines `Status` as a macro.
#include "util/result.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <string>

namespace vh::platform {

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
        std::atomic<int> last_error{0};
    };

  private:
    explicit X11Connection(std::unique_ptr<State> state) : state_(std::move(state)) {}
    std::unique_ptr<State> state_;
};

}  // namespace vh::platform
