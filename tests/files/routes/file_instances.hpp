#pragma once
// Instances of the program's web server for the file tests: each with its own
// folders under a temp folder, its own host engine and state, served on
// 0.0.0.0 of the test's loopback-only namespace. 127.0.0.1 reaches it as the
// local administrator would; 127.0.0.2 as another machine would (the Host
// header is not the administrator's).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "reach/http_request.hpp"
#include "reach/temp_dir.hpp"
#include "util/env_guard.hpp"
#include "web/running_server.hpp"
#include "web/web_server.hpp"

namespace vh::web_server::test {

namespace fs = std::filesystem;

inline constexpr const char* kAdminIp = "127.0.0.1";
inline constexpr const char* kRemoteIp = "127.0.0.2";

// The folders of the environment read while an instance is made (the shared
// folder) are pointed into its own temp folder; the rest of a test sees the
// last instance's.
struct Instance {
    vh::test::TempDir tmp;
    std::shared_ptr<host::HostEngine> engine;
    std::shared_ptr<AppState> state;
    std::unique_ptr<RunningServer> server;

    explicit Instance(vh::test::EnvGuard& env, AppStateSetup setup = {}) {
        env.set("APPDATA", (tmp.path() / "roaming").string());
        env.set("LOCALAPPDATA", (tmp.path() / "local").string());
        env.set("USERPROFILE", (tmp.path() / "home").string());
        env.set("XDG_CONFIG_HOME", (tmp.path() / "config").string());
        env.set("XDG_DOWNLOAD_DIR", (tmp.path() / "downloads").string());
        host::HostEngineSetup engine_setup;
        // Files need no display: no X connection for the screen or the cursor.
        engine_setup.list_displays = [] { return std::vector<capture::DisplayInfo>{}; };
        engine_setup.current_cursor_shape = [] { return host::CursorShapePtr(); };
        engine_setup.connect_pool = [](virtual_pads::RumbleSender)
            -> Result<std::shared_ptr<virtual_pads::VirtualPadPool>> {
            return fail("ViGEmBus driver not found");
        };
        engine = host::HostEngine::create(std::move(engine_setup));
        state = AppState::create(engine, nullptr, make_empty_lan_host_list(), std::move(setup));
        server = std::make_unique<RunningServer>(build_router(state), "0.0.0.0:0");
    }
    ~Instance() { server.reset(); }

    uint16_t port() const { return server->port(); }
    const fs::path& shared() const { return state->files->shared_dir; }

    void share(bool allow, const std::string& pin) {
        engine->config->with([&](host::HostConfig& c) {
            c.allow_file_share = allow;
            c.pin = pin;
        });
    }
};

inline shortcode::HttpResponse request(
    const std::string& method, const char* ip, uint16_t port, const std::string& path,
    const std::string& body = {}, std::vector<std::pair<std::string, std::string>> headers = {}) {
    shortcode::HttpRequest r;
    r.method = method;
    r.host = ip;
    r.port = port;
    r.path = path;
    r.headers = std::move(headers);
    r.body.assign(body.begin(), body.end());
    r.timeout_ms = 20000;
    auto got = shortcode::http_request_bytes(r);
    EXPECT_TRUE(got) << got.error();
    return got ? *got : shortcode::HttpResponse{};
}

inline std::string text_of(const shortcode::HttpResponse& r) {
    return std::string(r.body.begin(), r.body.end());
}

inline nlohmann::json json_of(const shortcode::HttpResponse& r) {
    return nlohmann::json::parse(text_of(r), nullptr, /*allow_exceptions=*/false);
}

// A JSON POST as the control-center page sends it.
inline nlohmann::json post_json(const Instance& at, const std::string& path,
                                const nlohmann::json& body) {
    auto r = request("POST", kAdminIp, at.port(), path, body.dump(),
                     {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 200) << path << ": " << text_of(r);
    return json_of(r);
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// Waits for `ready` to give a value; a broken build fails after a minute
// instead of hanging the suite.
template <class F>
auto eventually(F ready) -> std::decay_t<decltype(*ready())> {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        if (auto v = ready()) return *v;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "gave up waiting";
    return {};
}

// The newest transfer record (of `count` or more), once it has left "running".
inline file_share::FileTransferStatus newest_settled(AppState& state, std::size_t count = 1) {
    return eventually([&]() -> std::optional<file_share::FileTransferStatus> {
        const auto list = state.files->transfers.copy();
        if (list.size() < count || list.front().state == file_share::kStateRunning) return {};
        return list.front();
    });
}

}  // namespace vh::web_server::test
