#include "web/status_routes.hpp"

#include "gamepads/virtual_pad_pool.hpp"
#include "updater/updater_prefs.hpp"
#include "util/endpoints.hpp"
#include "util/json_write.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"
#include "web/control_center_page.hpp"
#include "web/status_json.hpp"

namespace vh::web_server {

std::string host_display_name() {
    return paths::computer_name().value_or(kFallbackHostName);
}

std::string cloud_update_url() {
    return public_endpoints().update.base_url();
}

std::string cloud_setup_url() {
    return cloud_update_url() + "/setup";
}

Reply serve_ui() {
    return Reply{http::status::ok,
                 "text/html; charset=utf-8",
                 std::string(control_center_page()),
                 {},
                 false};
}

Reply favicon() {
    return Reply::empty(http::status::no_content);
}

std::string guest_info_json(AppState& state) {
    const std::string hostname = host_display_name();
    // One lock at a time: the configuration, then the telemetry.
    const auto [pin_required, allow_file_share] = state.engine->config->with(
        [](const host::HostConfig& c) { return std::pair(!c.pin.empty(), c.allow_file_share); });
    const host::HostTelemetry telemetry = state.engine->telemetry->copy();
    const std::size_t display_count = std::max<std::size_t>(1, state.get_displays_cached().size());

    const nlohmann::json reply = {
        {"allow_file_share", allow_file_share},
        {"capture_backend", telemetry.capture_backend},
        {"cloud_setup_url", cloud_setup_url()},
        {"cursor_sync", true},
        {"display_count", display_count},
        {"encoder", telemetry.encoder_name},
        {"height", telemetry.height},
        {"hosting", telemetry.hosting},
        {"hostname", hostname},
        {"optim_summary", telemetry.optim_summary},
        {"p2p_udp", true},
        {"pin_required", pin_required},
        {"short_code", telemetry.short_code},
        {"version", kProgramVersion},
        {"width", telemetry.width},
    };
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

asio::awaitable<Reply> api_guest_info(std::shared_ptr<AppState> state, Request& request) {
    // The display cache may enumerate, which talks to the X server.
    auto work = [state] { return guest_info_json(*state); };
    std::string body = co_await on_blocking_pool(request, std::move(work));
    co_return Reply::json(std::move(body));
}

std::string status_json(AppState& state) {
    const std::string hostname = host_display_name();
    const bool virtual_pads_ready = state.engine->virtual_pad_pool->with(
        [](const std::shared_ptr<virtual_pads::VirtualPadPool>& pool) { return pool != nullptr; });
    const std::size_t hosted_files_count = state.files->list_hosted_files().size();
    const std::vector<capture::DisplayInfo> displays = state.get_displays_cached();

    // What needs no lock comes first: the video thread takes the telemetry
    // lock every frame, and these read files.
    const uint32_t sdl_db_entries = state.poller ? state.poller->sdl_mapping_count() : 0;
    const bool hidhide_available = virtual_pads::VirtualPadPool::hidhide_available();
    const std::string shared_dir = utf8_lossy(state.files->shared_dir.native());
    const bool auto_update_on_startup = updater::load_updater_prefs();
    const std::string cloud_url = cloud_update_url();

    // One consistent moment of configuration, telemetry, LAN list and pads,
    // taken in the server's lock order and released in reverse.
    host::HostConfig config;
    host::HostTelemetry telemetry;
    std::vector<DiscoveredHost> lan_hosts;
    std::vector<gamepads::DetectedController> controllers;
    gamepads::ControllerRemapProfile profile;
    state.engine->config->with([&](const host::HostConfig& c) {
        config = c;
        state.engine->telemetry->with([&](const host::HostTelemetry& t) {
            telemetry = t;
            state.lan_hosts->with([&](const std::vector<DiscoveredHost>& list) {
                lan_hosts = list;
                if (state.poller) {
                    controllers = state.poller->snapshot();
                    profile = state.poller->profile();
                }
            });
        });
    });

    json::Writer w;
    w.begin_object();
    w.field("version", kProgramVersion).field("hostname", hostname);
    w.key("displays").begin_array();
    for (const auto& d : displays) write_display_info(w, d);
    w.end_array();
    w.key("host_config");
    host::write_host_config(w, config);
    w.key("telemetry");
    host::write_host_telemetry(w, telemetry);
    w.key("discovered_hosts").begin_array();
    for (const auto& h : lan_hosts) host::write_discovered_host(w, h);
    w.end_array();
    w.key("controllers").begin_array();
    for (const auto& row : controllers) gamepads::write_detected_controller_json(w, row);
    w.end_array();
    w.key("profile");
    write_remap_profile(w, profile);
    w.field("sdl_db_entries", sdl_db_entries).field("vigem_ready", virtual_pads_ready);
    w.field("hidhide_available", hidhide_available).field("shared_dir", shared_dir);
    w.field("hosted_files_count", hosted_files_count);
    w.field("auto_update_on_startup", auto_update_on_startup);
    w.field("cloud_update_url", cloud_url);
    w.end_object();
    return std::move(w).take();
}

asio::awaitable<Reply> api_status(std::shared_ptr<AppState> state, Request& request) {
    // Files, the X server and the update preference are read here: the
    // blocking pool's work, not a worker's.
    auto work = [state] { return status_json(*state); };
    std::string body = co_await on_blocking_pool(request, std::move(work));
    co_return Reply::json(std::move(body));
}

}  // namespace vh::web_server
