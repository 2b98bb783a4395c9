#pragma once
// The peer routes: rights for one peer or for everyone (and the defaults of
// new peers), and the kick that keeps a peer's UDP sources out for 15 s.

#include <cstdint>
#include <memory>
#include <optional>

#include "host/host_records.hpp"
#include "util/json_strict.hpp"
#include "web/app_state.hpp"
#include "web/http_types.hpp"

namespace vh::web_server {

struct PermissionsReq {
    std::optional<uint64_t> peer_id;  // none or 0: every peer and the defaults
    bool gamepad = false;
    bool keyboard = false;
    bool mouse = false;
    // Only without a peer; none leaves the setting as it is.
    std::optional<bool> exclusive_host_input;
    std::optional<bool> allow_clipboard_sync;
};
Result<PermissionsReq> read_permissions_req(const json::Value& value);

struct KickPeerReq {
    uint64_t peer_id = 0;
};
Result<KickPeerReq> read_kick_peer_req(const json::Value& value);

// The configuration as a generic value: its 21 keys in byte order, the PIN included.
nlohmann::json host_config_generic(const host::HostConfig& config);

// POST /api/host/permissions: {"host_config":{...},"ok":true,"peer_id":<id or
// null>,"permissions":{"gamepad","keyboard","mouse"}}.
asio::awaitable<Reply> api_host_permissions(std::shared_ptr<AppState> state, Request& request,
                                            PermissionsReq req);
// POST /api/host/kick_peer: {"ok":true}; id 0 changes nothing.
asio::awaitable<Reply> api_host_kick_peer(std::shared_ptr<AppState> state, Request& request,
                                          KickPeerReq req);

}  // namespace vh::web_server
