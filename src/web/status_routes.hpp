#pragma once
// The four read-only routes: the page, the icon, what a guest may know about
// this host, and the administrator's full status.

#include <memory>
#include <string>

#include "web/app_state.hpp"
#include "web/http_types.hpp"

namespace vh::web_server {

inline constexpr const char* kProgramVersion = "2.3.0";
inline constexpr const char* kFallbackHostName = "VellHarbor-PC";

// COMPUTERNAME (else the machine's host name), else "VellHarbor-PC"; read anew
// each time.
std::string host_display_name();

// "https://{update host}" and that + "/setup", from the update endpoint setting.
std::string cloud_update_url();
std::string cloud_setup_url();

// GET /: the control-center page, "text/html; charset=utf-8".
Reply serve_ui();
// GET /favicon.ico: 204, no body, no content type.
Reply favicon();

// GET /api/guest_info: 15 keys in byte order; never the PIN, the long code or
// an address.
std::string guest_info_json(AppState& state);
asio::awaitable<Reply> api_guest_info(std::shared_ptr<AppState> state, Request& request);

// GET /api/status (administrator, tested by the router): 15 keys in table
// order, every record in declared order.
std::string status_json(AppState& state);
asio::awaitable<Reply> api_status(std::shared_ptr<AppState> state, Request& request);

}  // namespace vh::web_server
