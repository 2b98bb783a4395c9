#pragma once
// A web server state as a server-mode process has it: the real host engine
// (not hosting), a pad poller with no pads, the machine's display list, and
// per-user folders redirected into a temp folder holding a few shared files.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "web/app_state.hpp"

namespace vh::web_server::bench {

inline std::filesystem::path make_bench_home() {
    std::string pattern = "/tmp/vh-web-bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    const std::filesystem::path home = pattern;
    ::setenv("APPDATA", (home / "roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (home / "local").c_str(), 1);
    ::setenv("USERPROFILE", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::unsetenv("XDG_DOWNLOAD_DIR");
    return home;
}

struct BenchState {
    std::filesystem::path home = make_bench_home();
    std::shared_ptr<gamepads::UniversalGamepadPoller> poller;
    std::shared_ptr<AppState> state;

    BenchState() {
        host::HostEngineSetup setup;
        setup.connect_pool = [](virtual_pads::RumbleSender)
            -> Result<std::shared_ptr<virtual_pads::VirtualPadPool>> {
            return fail("ViGEmBus driver not found");
        };
        auto engine = host::HostEngine::create(std::move(setup));
        // The benchmarks publish frames as a session's threads would, so the
        // engine stands as hosting (viewer sessions exist only then).
        engine->hosting->store(true);
        gamepads::PollerOptions o;
        const auto profile = home / "local" / "VellHarbor" / "controller_profiles.json";
        o.profile_path = [profile] { return profile; };
        o.scan = [] { return gamepads::HidScanResult{}; };
        o.use_game_controller_library = false;
        poller = gamepads::UniversalGamepadPoller::start(std::move(o));
        state = AppState::create(engine, poller, make_empty_lan_host_list());
        for (int i = 0; i < 12; ++i) {
            std::ofstream(state->files->shared_dir / ("received-" + std::to_string(i) + ".bin"))
                << std::string(1000, 'x');
        }
    }
    ~BenchState() {
        poller->stop_and_wait();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
};

}  // namespace vh::web_server::bench
