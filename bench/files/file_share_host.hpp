#pragma once
// A web server with file sharing on, in this process on 127.0.0.1 (port chosen
// by the kernel), with its folders under `home`: the far end of the transfer
// benchmarks. Needs no display and no pads.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/http_server.hpp"
#include "web/web_server.hpp"

namespace vh::bench {

struct FileShareHost {
    std::shared_ptr<web_server::AppState> state;
    web_server::ServerStopHandle stop;
    std::thread thread;
    uint16_t port = 0;

    explicit FileShareHost(const std::filesystem::path& home, std::string pin = "") {
        ::setenv("XDG_DOWNLOAD_DIR", (home / "downloads").c_str(), 1);
        ::setenv("APPDATA", (home / "roaming").c_str(), 1);
        ::setenv("LOCALAPPDATA", (home / "local").c_str(), 1);
        host::HostEngineSetup setup;
        // No X connection for the screen or the cursor.
        setup.list_displays = [] { return std::vector<capture::DisplayInfo>{}; };
        setup.current_cursor_shape = [] { return host::CursorShapePtr(); };
        setup.connect_pool = [](virtual_pads::RumbleSender)
            -> Result<std::shared_ptr<virtual_pads::VirtualPadPool>> {
            return fail("no pads here");
        };
        state = web_server::AppState::create(host::HostEngine::create(std::move(setup)), nullptr,
                                             web_server::make_empty_lan_host_list());
        state->engine->config->with([&](host::HostConfig& c) {
            c.allow_file_share = true;
            c.pin = pin;
        });
        auto listener = web_server::bind_http_listener("127.0.0.1:0");
        if (!listener) {
            std::fprintf(stderr, "%s\n", listener.error().c_str());
            std::exit(1);
        }
        port = listener->local.port();
        thread = std::thread([this, l = std::move(*listener)]() mutable {
            (void)web_server::serve_router(web_server::build_router(state), std::move(l), stop);
        });
    }
    ~FileShareHost() {
        stop.request_stop();
        thread.join();
    }
    FileShareHost(const FileShareHost&) = delete;
    FileShareHost& operator=(const FileShareHost&) = delete;
};

}  // namespace vh::bench
