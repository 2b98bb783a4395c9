#pragma once
// The quick tunnel: cloudflared opens a public HTTPS address that leads to the
// host's own HTTP server on loopback and prints that address; a reader thread
// learns it from the output, and stop ends the program again.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_spawn.hpp"
#include "reach/reach_endpoints.hpp"
#include "reach/tunnel_output.hpp"
#include "util/result.hpp"

namespace vh::tunnel {

// Names the program as it is installed here: no ".exe", "/" between folders.
inline constexpr const char* kTextNotFound =
    "Không tìm thấy bin/cloudflared (cần gói cài đặt đầy đủ để mở kết nối Internet)";
inline constexpr const char* kWatchThreadName = "vellharbor-tunnel-watch";

// The first existing non-folder among: {exe dir}/bin/cloudflared,
// {exe dir}/cloudflared, each absolute PATH entry + /cloudflared,
// /usr/local/bin/cloudflared, /usr/bin/cloudflared.
std::optional<std::filesystem::path> find_cloudflared();

// The status with its lock, shared by the controller and its output reader.
struct TunnelStatusCell {
    std::mutex mutex;
    TunnelState state;
};

class InternetTunnel {
  public:
    // Finds cloudflared and starts it toward http://127.0.0.1:{http_port}.
    // Failures: kTextNotFound, "Không thể khởi động Internet Tunnel ({path}): {error}".
    static Result<std::unique_ptr<InternetTunnel>> start(std::uint16_t http_port,
                                                         std::string_view pin);
    // The same with a known program, for callers that located it already.
    static Result<std::unique_ptr<InternetTunnel>> start_program(
        const std::filesystem::path& program, std::uint16_t http_port, std::string_view pin);

    // Ending the program is part of letting go of the tunnel.
    ~InternetTunnel() { stop(); }
    InternetTunnel(const InternetTunnel&) = delete;
    InternetTunnel& operator=(const InternetTunnel&) = delete;

    TunnelState snapshot() const;
    // Ends cloudflared (waiting for it without a limit) and sets "off". Never fails.
    void stop();

    // The running program's process id, or -1 (for diagnostics and tests).
    int child_pid() const;

  private:
    InternetTunnel() = default;

    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<TunnelStatusCell> status_ = std::make_shared<TunnelStatusCell>();
    mutable std::mutex child_mutex_;
    std::optional<platform::ChildProcess> child_;
};

}  // namespace vh::tunnel
