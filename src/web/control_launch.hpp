#pragma once
// The native-client launcher: a second process of this executable in its
// --connect mode, with the target, port, PIN and window mode the page chose.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/json_strict.hpp"
#include "util/result.hpp"
#include "web/http_types.hpp"

namespace vh::web_server {

inline constexpr uint16_t kDefaultViewerUdpPort = 9792;

struct LaunchNativeReq {
    std::string target;  // also read under "host_ip"
    std::optional<uint16_t> udp_port;
    std::optional<std::string> pin;
    std::optional<bool> fullscreen;
};
// "target" and "host_ip" are one field: both together are a duplicate
// `target`, neither is a missing `target`.
Result<LaunchNativeReq> read_launch_native_req(const json::Value& value);

// --connect T --port P [--pin X] [--windowed|--fullscreen], target and PIN
// trimmed; or the refusal text. A target or PIN that begins with "-" is
// refused too: the viewer's command line would read it as an option of its
// own (--uninstall among them).
Result<std::vector<std::string>> native_client_args(const LaunchNativeReq& req);

// How the launcher finds and starts the executable; tests start a probe.
struct NativeLauncher {
    // The program to start, or the system's error text.
    std::function<Result<std::string>()> own_executable;
    std::function<Status(const std::string& program, const std::vector<std::string>& args)> start;

    // This process's own executable, started detached with our standard
    // descriptors, folder and environment.
    static NativeLauncher system();
};

// POST /api/client/launch_native: {"ok":true} once started, else
// {"error":"<text>","ok":false}. Never waits for the viewer.
Reply launch_native(const NativeLauncher& launcher, const LaunchNativeReq& req);
asio::awaitable<Reply> api_launch_native(std::shared_ptr<const NativeLauncher> launcher,
                                         Request& request, LaunchNativeReq req);

}  // namespace vh::web_server
