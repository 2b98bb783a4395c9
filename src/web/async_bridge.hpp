#pragma once
// The bridge between the engine's blocking channels (src/util) and the
// server's coroutines, so that no WebSocket session needs a thread of its own.
//
// A Doorbell belongs to one coroutine on one strand. Whatever may have made
// one of that coroutine's sources ready (a channel's waker, another
// coroutine ending, a stop request) rings it, from any thread; the coroutine
// takes what is there with try_recv and, when nothing is, sleeps in wait().
// A ring while nobody waits is kept for the next wait, so none is lost
// between the last try_recv and the wait.
//
//   auto bell = Doorbell::create(co_await asio::this_coro::executor);
//   frames.set_waker(bell->waker());
//   while (!stopped) {
//       if (auto got = frames.try_recv(); got.status != vh::RecvStatus::timeout) { ...; continue; }
//       co_await bell->wait();
//   }

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>

namespace vh::web_server {

namespace asio = boost::asio;

class Doorbell : public std::enable_shared_from_this<Doorbell> {
  public:
    // `executor` is the strand of the coroutine that waits.
    static std::shared_ptr<Doorbell> create(asio::any_io_executor executor);

    // Any thread. Cheap when the bell is already ringing: one atomic exchange.
    void ring();
    // On the bell's strand, by one coroutine at a time: returns once the bell
    // has rung since the last wait returned (at once when it already has).
    asio::awaitable<void> wait();
    // A waker for a channel's set_waker(): rings this bell while it exists.
    std::function<void()> waker();

    explicit Doorbell(asio::any_io_executor executor);

  private:
    asio::any_io_executor executor_;
    asio::steady_timer timer_;  // never expires: a ring cancels the wait
    bool rung_ = false;         // on the strand only
    std::atomic<bool> ring_posted_{false};
};

}  // namespace vh::web_server
