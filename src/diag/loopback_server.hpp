#pragma once
// A copy of the program's web server inside the diagnostics' own process:
// one router served on a listener the caller has already bound (so the
// caller knows the port before anything connects), until it is aborted.

#include <memory>
#include <thread>

#include "util/result.hpp"
#include "web/http_server.hpp"
#include "web/route_table.hpp"

namespace vh::diag {

// The running server. Dropping it aborts it.
class LoopbackServerTask {
  public:
    ~LoopbackServerTask();
    LoopbackServerTask(const LoopbackServerTask&) = delete;
    LoopbackServerTask& operator=(const LoopbackServerTask&) = delete;

    // Stops accepting, drops every connection (WebSocket sessions included,
    // so the engine sees their peers leave) and waits until serving has
    // ended; the listener is closed then. Later calls do nothing. An error of
    // the serving is ignored, as the server is only a stand-in.
    void abort();
    bool aborted() const { return !thread_.joinable(); }

    LoopbackServerTask() = default;

  private:
    friend Result<std::unique_ptr<LoopbackServerTask>> spawn_loopback_server(
        web_server::HttpListener listener, web_server::Router router);
    web_server::ServerStopHandle stop_;
    std::thread thread_;
};

// Serves `router` on `listener` on a thread of its own ("vellharbor-loopback-http")
// with the server's own workers. Fails only when the thread cannot start.
Result<std::unique_ptr<LoopbackServerTask>> spawn_loopback_server(web_server::HttpListener listener,
                                                                  web_server::Router router);

}  // namespace vh::diag
