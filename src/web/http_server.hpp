#pragma once
// Serving a router: the listener, the workers (one per CPU) that run every
// connection, the blocking pool, and the stop handle.

#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "web/route_table.hpp"

namespace vh::web_server {

// Asks a running server to stop: it stops accepting, drops its connections,
// waits for its workers and blocking jobs, and its serve call returns
// success. Copies share one state; a stop asked before serving begins makes
// serving return at once.
class ServerStopHandle {
  public:
    ServerStopHandle();
    void request_stop() const;
    bool stop_requested() const;

    // For the server: `on_stop` runs once, at the first stop request (at once
    // when one came already). Detached before the server goes away.
    void attach(std::function<void()> on_stop) const;
    void detach() const;

  private:
    struct State {
        std::mutex mutex;
        bool stopped = false;
        std::function<void()> on_stop;
    };
    std::shared_ptr<State> state_;
};

// A bound, listening TCP socket not yet served.
struct HttpListener {
    int fd = -1;
    tcp::endpoint local;  // the port the system gave when 0 was asked

    HttpListener() = default;
    HttpListener(HttpListener&& other) noexcept : fd(other.fd), local(other.local) {
        other.fd = -1;
    }
    HttpListener& operator=(HttpListener&& other) noexcept;
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;
    ~HttpListener();
};

// "a.b.c.d:port" or "[v6]:port". Failure: "Failed binding HTTP/WS server on
// {address}: {system error}".
Result<HttpListener> bind_http_listener(std::string_view address);

// Blocking pool size: dialogs, remote listings and update checks may each
// hold one of these threads for as long as they take.
inline constexpr std::size_t kBlockingThreads = 32;

// Serves `router` on the listener until the stop handle is used (success) or
// accepting fails for good ("HTTP server error: {error}"). The calling thread
// is one of the workers.
Status serve_router(Router router, HttpListener listener, const ServerStopHandle& stop);

}  // namespace vh::web_server
