#pragma once
// A host engine's web server as the self-test runs it: a state of its own
// around the engine and the run's pad poller (no LAN discovery), the router,
// a listener on 127.0.0.1 and the loopback server task.

#include <memory>
#include <string>
#include <string_view>

#include "diag/loopback_server.hpp"
#include "gamepads/pad_poller.hpp"
#include "host/host_engine.hpp"
#include "util/result.hpp"
#include "web/app_state.hpp"

namespace vh::selftest {

struct ServedHost {
    std::shared_ptr<web_server::AppState> state;
    std::unique_ptr<diag::LoopbackServerTask> server;
    uint16_t port = 0;  // the bound one, also when 0 was asked
};

// Binds 127.0.0.1:{port} (0: the system chooses) and serves. A bind failure
// is `bind_failure_prefix` followed by the system's error text.
Result<ServedHost> serve_loopback_host(std::shared_ptr<host::HostEngine> engine,
                                       std::shared_ptr<gamepads::UniversalGamepadPoller> poller,
                                       uint16_t port, std::string_view bind_failure_prefix);

}  // namespace vh::selftest
