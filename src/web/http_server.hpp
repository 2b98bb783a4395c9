#pragma once
// Serving a router: the listener, the workers (one per CPU) that run every
// connection, the blocking pool, and the stop handle.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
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
// Threads writing the bodies of uploads to disk.
inline constexpr std::size_t kDiskThreads = 4;

// What one server lets a peer hold. The defaults are the program's; tests
// shorten the times.
struct ServerLimits {
    // A keep-alive connection that sends no request head, or a head that
    // takes longer than this, ends.
    std::chrono::milliseconds head_timeout{30'000};
    // A request body (or a reply's write) that makes no progress for this
    // long ends the request: 408 where an answer can still be written.
    std::chrono::milliseconds body_idle_timeout{30'000};
    // Beyond the first body_idle_timeout of waiting, a body must keep coming
    // at this many bytes a second on average over the time spent waiting for
    // it, so a byte every few seconds does not hold a connection for ever.
    uint64_t body_min_bytes_per_second = 1024;
    // Connections open at once from one address; further ones are closed as
    // soon as they are accepted.
    std::size_t connections_per_address = 128;
    // Connections open at once in all; 0: half the descriptor limit, at most
    // kMaxConnections.
    std::size_t connections_total = 0;
};

inline constexpr std::size_t kMaxConnections = 16'384;

// Raises the soft descriptor limit to the hard one, so that many sockets and
// files can be open; gives the soft limit in force afterwards.
uint64_t raise_descriptor_limit();

// Serves `router` on the listener until the stop handle is used (success) or
// accepting fails for good ("HTTP server error: {error}"). The calling thread
// is one of the workers.
Status serve_router(Router router, HttpListener listener, const ServerStopHandle& stop,
                    ServerLimits limits = {});

}  // namespace vh::web_server
