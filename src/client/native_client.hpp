#pragma once
// The --connect role: read the target, build the shared viewer state and its
// channels, start the sound and the network thread "vellharbor-native-net",
// run the window on the calling thread until it closes, then stop and join.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client/transport_context.hpp"
#include "client/viewer_window.hpp"
#include "util/result.hpp"

namespace vh::gamepads {
class UniversalGamepadPoller;
}

namespace vh::client {

// Test and benchmark seams; the defaults are the real machine.
struct NativeClientOptions {
    TransportDeps deps = default_transport_deps();
    const WindowHooks* window_hooks = nullptr;
    bool start_audio = true;
    bool watch_clipboard = true;
    // Called with the shared state once it exists (before the window opens).
    std::function<void(const std::shared_ptr<ViewerShared>&)> on_shared;
};

// Blocks until the viewer window is closed. The result is the window's:
// success, or its start-up failure text; "Failed spawning native client net
// thread: {}" when the network thread cannot start.
Status run_native_client(std::string_view target, uint16_t udp_port, std::string_view pin,
                         bool fullscreen,
                         std::shared_ptr<gamepads::UniversalGamepadPoller> pad_poller);
Status run_native_client(std::string_view target, uint16_t udp_port, std::string_view pin,
                         bool fullscreen,
                         std::shared_ptr<gamepads::UniversalGamepadPoller> pad_poller,
                         NativeClientOptions options);

// The transport label and upload endpoint a target starts with.
std::string initial_transport_label(const ConnectTarget& target);
std::optional<file_share::ResolvedEndpoint> initial_http_endpoint(const ConnectTarget& target);

}  // namespace vh::client
