#include "web/app_state.hpp"

#include <filesystem>
#include <system_error>

#include "files/file_picker.hpp"
#include "files/receive_temp.hpp"
#include "files/shared_folder.hpp"

namespace vh::web_server {

std::shared_ptr<AppState> AppState::create(std::shared_ptr<host::HostEngine> engine,
                                           std::shared_ptr<gamepads::UniversalGamepadPoller> poller,
                                           LanHostList lan_hosts, AppStateSetup setup) {
    auto state = std::make_shared<AppState>();
    const std::filesystem::path shared = file_share::shared_files_dir();
    std::error_code ignored;
    std::filesystem::create_directories(shared, ignored);
    // Uploads cut off by a killed process leave their receive files behind.
    file_share::remove_stale_receive_temp_files(shared);

    state->engine = std::move(engine);
    state->poller = std::move(poller);
    state->lan_hosts = lan_hosts ? std::move(lan_hosts) : make_empty_lan_host_list();
    state->files = std::make_shared<file_share::FileShareHub>(shared);
    state->relay_rooms = std::make_shared<Locked<std::unordered_map<std::string, RelayRoom>>>();
    state->relay_limits = setup.relay;
    state->role = setup.role;
    state->relay_peer_counter = std::make_shared<std::atomic<std::size_t>>(1);
    state->enumerate_displays = setup.enumerate_displays
                                    ? std::move(setup.enumerate_displays)
                                    : [] { return capture::enumerate_displays(); };
    state->clock =
        setup.clock ? std::move(setup.clock) : [] { return std::chrono::steady_clock::now(); };
    state->pick_files =
        setup.pick_files ? std::move(setup.pick_files) : [](std::string_view title) {
            return file_share::pick_local_files_with_zenity(title);
        };
    state->updates = setup.updates ? std::move(*setup.updates) : updater_services();
    return state;
}

std::vector<capture::DisplayInfo> AppState::get_displays_cached() {
    const auto now = clock();
    auto cached = display_cache.with([&](const std::optional<CachedDisplays>& c)
                                         -> std::optional<std::vector<capture::DisplayInfo>> {
        if (!c) return std::nullopt;
        const auto age =
            c->filled_at > now ? std::chrono::steady_clock::duration::zero() : now - c->filled_at;
        if (age >= kDisplayCacheAge) return std::nullopt;
        return c->displays;
    });
    if (cached) return std::move(*cached);

    std::vector<capture::DisplayInfo> fresh = enumerate_displays();
    const auto filled_at = clock();
    display_cache.with([&](std::optional<CachedDisplays>& c) {
        c = CachedDisplays{filled_at, fresh};
    });
    return fresh;
}

}  // namespace vh::web_server
