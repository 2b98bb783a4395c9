#include "web/socket_deadline.hpp"

#include <boost/asio/steady_timer.hpp>
#include <mutex>

namespace vh::web_server {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// After it has cancelled a wait, the timer cancels again this often for as
// long as that wait goes on: a cancel that came just before the wait was
// started would otherwise be lost.
constexpr auto kCancelAgain = 10ms;

// Shared with the timer's handler, which may run on another worker while the
// waiter goes on; the lock orders them, and every use of the timer is made
// under it.
struct SocketDeadline::State {
    explicit State(asio::ip::tcp::socket& s) : socket(&s), timer(s.get_executor()) {}

    std::mutex mutex;
    asio::ip::tcp::socket* socket;  // none once the watch is gone
    asio::steady_timer timer;
    bool armed = false;    // a wait of the timer is pending
    bool waiting = false;  // between begin() and end()
    bool fired = false;    // the deadline ended the wait in progress
    Clock::time_point deadline;

    static void wait(const std::shared_ptr<State>& state) {
        state->timer.async_wait(
            [state](const boost::system::error_code& ec) { on_timer(state, ec); });
    }

    static void on_timer(const std::shared_ptr<State>& state, const boost::system::error_code& ec) {
        std::lock_guard lock(state->mutex);
        // Aborted: set again for an earlier deadline, or the watch is gone;
        // whoever did that owns the timer now.
        if (ec == asio::error::operation_aborted) return;
        if (state->socket == nullptr || !state->waiting) {
            state->armed = false;
            return;
        }
        const Clock::time_point now = Clock::now();
        if (now >= state->deadline) {
            state->fired = true;
            boost::system::error_code ignored;
            state->socket->cancel(ignored);
            state->timer.expires_at(now + kCancelAgain);
        } else {
            state->timer.expires_at(state->deadline);
        }
        wait(state);
    }
};

SocketDeadline::SocketDeadline(asio::ip::tcp::socket& socket)
    : state_(std::make_shared<State>(socket)) {}

SocketDeadline::~SocketDeadline() {
    std::lock_guard lock(state_->mutex);
    state_->socket = nullptr;
    state_->timer.cancel();
}

void SocketDeadline::begin(Clock::time_point deadline) {
    std::lock_guard lock(state_->mutex);
    state_->waiting = true;
    state_->fired = false;
    state_->deadline = deadline;
    if (!state_->armed) {
        state_->armed = true;
        state_->timer.expires_at(deadline);
        State::wait(state_);
    } else if (deadline < state_->timer.expiry()) {
        // A pending wait is aborted and replaced; one whose handler is
        // already on its way finds the new deadline when it runs.
        if (state_->timer.expires_at(deadline) > 0) State::wait(state_);
    }
}

bool SocketDeadline::end() {
    std::lock_guard lock(state_->mutex);
    state_->waiting = false;
    return state_->fired;
}

}  // namespace vh::web_server
