#include "web/control_routes.hpp"

#include "web/control_code.hpp"
#include "web/control_controllers.hpp"
#include "web/control_hosting.hpp"
#include "web/control_peers.hpp"
#include "web/controllers_feed.hpp"

namespace vh::web_server {

void add_control_routes(std::vector<Route>& routes, std::shared_ptr<AppState> state) {
    add_control_routes(routes, std::move(state), NativeLauncher::system());
}

void add_control_routes(std::vector<Route>& routes, std::shared_ptr<AppState> state,
                        NativeLauncher launcher) {
    using gamepads::ControllerRemapProfile;
    using host::HostConfig;
    using http::verb;
    using protocol::LiveConfigUpdate;
    constexpr Access admin = Access::administrator;
    const auto launcher_ref = std::make_shared<const NativeLauncher>(std::move(launcher));

    // Hosting.
    routes.push_back(json_route<HostConfig>(
        verb::post, "/api/host/start", admin, host::read_host_config,
        [state](Request& r, HostConfig c) { return api_host_start(state, r, std::move(c)); }));
    routes.push_back(route(verb::post, "/api/host/stop", admin,
                           [state](Request& r) { return api_host_stop(state, r); }));
    routes.push_back(json_route<LiveConfigUpdate>(
        verb::post, "/api/host/live_config", admin, protocol::read_live_config_update,
        [state](Request& r, LiveConfigUpdate u) { return api_live_config(state, r, u); }));
    routes.push_back(route(verb::post, "/api/host/unplug_pads", admin,
                           [state](Request& r) { return api_host_unplug_pads(state, r); }));
    routes.push_back(route(verb::post, "/api/host/regenerate_code", admin,
                           [state](Request& r) { return api_regenerate_code(state, r); }));

    // Peers.
    routes.push_back(json_route<PermissionsReq>(
        verb::post, "/api/host/permissions", admin, read_permissions_req,
        [state](Request& r, PermissionsReq q) { return api_host_permissions(state, r, q); }));
    routes.push_back(json_route<KickPeerReq>(
        verb::post, "/api/host/kick_peer", admin, read_kick_peer_req,
        [state](Request& r, KickPeerReq q) { return api_host_kick_peer(state, r, q); }));

    // The native viewer.
    routes.push_back(json_route<LaunchNativeReq>(
        verb::post, "/api/client/launch_native", admin, read_launch_native_req,
        [launcher_ref](Request& r, LaunchNativeReq q) {
            return api_launch_native(launcher_ref, r, std::move(q));
        }));

    // Controllers.
    routes.push_back(route(verb::get, "/api/controllers", admin,
                           [state](Request& r) { return api_controllers(state, r); }));
    routes.push_back(json_route<EmuReq>(
        verb::post, "/api/controllers/emulation", admin, read_emu_req,
        [state](Request& r, EmuReq q) { return api_controller_emulation(state, r, q); }));
    routes.push_back(json_route<ControllerRemapProfile>(
        verb::post, "/api/controllers/profile", admin, gamepads::read_profile_json,
        [state](Request& r, ControllerRemapProfile p) {
            return api_controller_profile(state, r, std::move(p));
        }));
    routes.push_back(json_route<RumbleReq>(
        verb::post, "/api/controllers/rumble_test", admin, read_rumble_req,
        [state](Request& r, RumbleReq q) { return api_controller_rumble_test(state, r, q); }));
    routes.push_back(route(verb::post, "/api/controllers/reset_claims", admin,
                           [state](Request& r) { return api_controller_reset_claims(state, r); }));
    routes.push_back(ws_controllers_route(state));
}

}  // namespace vh::web_server
