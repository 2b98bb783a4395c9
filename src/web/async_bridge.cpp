#include "web/async_bridge.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vh::web_server {

std::shared_ptr<Doorbell> Doorbell::create(asio::any_io_executor executor) {
    return std::make_shared<Doorbell>(std::move(executor));
}

Doorbell::Doorbell(asio::any_io_executor executor)
    : executor_(executor), timer_(std::move(executor)) {}

void Doorbell::ring() {
    // One hand-over to the strand at a time: rings that come while one is on
    // its way are answered by it, since the waiter looks at every source
    // after it wakes. The flag drops before the waiter is woken, so a change
    // made after that point posts again.
    if (ring_posted_.exchange(true, std::memory_order_acq_rel)) return;
    asio::post(executor_, [self = shared_from_this()] {
        self->ring_posted_.store(false, std::memory_order_release);
        self->rung_ = true;
        self->timer_.cancel();
    });
}

asio::awaitable<void> Doorbell::wait() {
    while (!rung_) {
        timer_.expires_at(asio::steady_timer::time_point::max());
        (void)co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    rung_ = false;
}

std::function<void()> Doorbell::waker() {
    return [weak = weak_from_this()] {
        if (auto bell = weak.lock()) bell->ring();
    };
}

}  // namespace vh::web_server
