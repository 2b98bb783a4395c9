#pragma once
// A new short connect code while the process runs.

#include <memory>

#include "web/app_state.hpp"
#include "web/http_types.hpp"

namespace vh::web_server {

// Draws a code, writes it to the host code file (failures ignored), stores it
// in the engine, sets the telemetry's short and long code and asks the
// publisher to publish again. The reply: {"ok":true,"short_code","vell_code"}
// (the long code as the telemetry holds it), or {"error","ok":false} when the
// random source fails, which changes nothing.
Reply regenerate_host_code(host::HostEngine& engine);

// POST /api/host/regenerate_code; no body is read.
asio::awaitable<Reply> api_regenerate_code(std::shared_ptr<AppState> state, Request& request);

}  // namespace vh::web_server
