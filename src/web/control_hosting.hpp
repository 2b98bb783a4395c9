#pragma once
// The hosting control routes: start (or restart) hosting with a whole
// configuration, stop it, change stream settings while it runs, and remove
// every virtual pad.

#include <memory>

#include "host/host_records.hpp"
#include "protocol/live_config.hpp"
#include "web/app_state.hpp"
#include "web/http_types.hpp"

namespace vh::web_server {

// POST /api/host/start: the configuration exactly as received; {"ok":true} or
// {"error":"<start failure>","ok":false}.
asio::awaitable<Reply> api_host_start(std::shared_ptr<AppState> state, Request& request,
                                      host::HostConfig config);
// POST /api/host/stop: {"ok":true}, also while idle.
asio::awaitable<Reply> api_host_stop(std::shared_ptr<AppState> state, Request& request);
// POST /api/host/live_config: the stored configuration takes the clamped
// values, the video thread gets the update as received; always {"ok":true}.
asio::awaitable<Reply> api_live_config(std::shared_ptr<AppState> state, Request& request,
                                       protocol::LiveConfigUpdate update);
// POST /api/host/unplug_pads: {"ok":true}.
asio::awaitable<Reply> api_host_unplug_pads(std::shared_ptr<AppState> state, Request& request);

}  // namespace vh::web_server
