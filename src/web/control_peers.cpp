#include "web/control_peers.hpp"

#include "util/json_write.hpp"
#include "web/control_replies.hpp"

namespace vh::web_server {

Result<PermissionsReq> read_permissions_req(const json::Value& value) {
    auto f = json::Fields::open(value, "struct PermissionsReq",
                                {"peer_id", "gamepad", "keyboard", "mouse", "exclusive_host_input",
                                 "allow_clipboard_sync"});
    if (!f) return std::move(f).take_error();
    PermissionsReq req;
    auto peer_id = f->optional("peer_id", json::read_integer<uint64_t>);
    if (!peer_id) return std::move(peer_id).take_error();
    req.peer_id = *peer_id;
    auto gamepad = f->required("gamepad", json::read_bool);
    if (!gamepad) return std::move(gamepad).take_error();
    req.gamepad = *gamepad;
    auto keyboard = f->required("keyboard", json::read_bool);
    if (!keyboard) return std::move(keyboard).take_error();
    req.keyboard = *keyboard;
    auto mouse = f->required("mouse", json::read_bool);
    if (!mouse) return std::move(mouse).take_error();
    req.mouse = *mouse;
    auto exclusive = f->optional("exclusive_host_input", json::read_bool);
    if (!exclusive) return std::move(exclusive).take_error();
    req.exclusive_host_input = *exclusive;
    auto clipboard = f->optional("allow_clipboard_sync", json::read_bool);
    if (!clipboard) return std::move(clipboard).take_error();
    req.allow_clipboard_sync = *clipboard;
    return req;
}

Result<KickPeerReq> read_kick_peer_req(const json::Value& value) {
    auto f = json::Fields::open(value, "struct KickPeerReq", {"peer_id"});
    if (!f) return std::move(f).take_error();
    auto peer_id = f->required("peer_id", json::read_integer<uint64_t>);
    if (!peer_id) return std::move(peer_id).take_error();
    return KickPeerReq{*peer_id};
}

nlohmann::json host_config_generic(const host::HostConfig& config) {
    // One writer of the record's fields; read back into a map-ordered value.
    json::Writer w;
    host::write_host_config(w, config);
    return nlohmann::json::parse(std::move(w).take());
}

asio::awaitable<Reply> api_host_permissions(std::shared_ptr<AppState> state, Request& request,
                                            PermissionsReq req) {
    // Withdrawn rights release held keys and buttons through XTest and
    // unplug virtual pads: blocking work.
    auto work = [engine = state->engine, req] {
        const host::PeerPermissions rights{req.gamepad, req.keyboard, req.mouse};
        if (req.peer_id && *req.peer_id != 0) {
            engine->set_peer_permissions(*req.peer_id, rights);
        } else {
            engine->set_global_permissions(rights, req.exclusive_host_input,
                                           req.allow_clipboard_sync);
        }
        return engine->config->copy();
    };
    const host::HostConfig config = co_await on_blocking_pool(request, std::move(work));
    nlohmann::json peer_id = nullptr;
    if (req.peer_id) peer_id = *req.peer_id;
    co_return Reply::generic_json({
        {"host_config", host_config_generic(config)},
        {"ok", true},
        {"peer_id", std::move(peer_id)},
        {"permissions",
         {{"gamepad", req.gamepad}, {"keyboard", req.keyboard}, {"mouse", req.mouse}}},
    });
}

asio::awaitable<Reply> api_host_kick_peer(std::shared_ptr<AppState> state, Request& request,
                                          KickPeerReq req) {
    if (req.peer_id == 0) co_return ok_reply();
    // The departure releases held input and unplugs the peer's pads.
    auto work = [engine = state->engine, id = req.peer_id] {
        engine->kick_peer(id);
        return true;
    };
    co_await on_blocking_pool(request, std::move(work));
    co_return ok_reply();
}

}  // namespace vh::web_server
