#pragma once
// Reading cloudflared's error output: the public address it prints, its
// connection failures, and what the end of its output means.

#include <optional>
#include <string>
#include <string_view>

namespace vh::tunnel {

// The tunnel's status, as the host's page and the short-code record see it.
struct TunnelState {
    std::string state = "off";  // "off", "starting", "ready" or "error"
    std::string label;          // first part of the public host name
    std::string public_url;     // "https://" + label + suffix
    std::string code;           // "{label}#{pin}", or the label without a PIN
    std::string error;          // Vietnamese text while "error"

    bool operator==(const TunnelState&) const = default;
};

inline constexpr const char* kTextConnectFailed =
    "Không thể kết nối máy chủ Internet Tunnel (kiểm tra mạng)";
inline constexpr const char* kTextDroppedWhileReady =
    "Internet Tunnel bị ngắt đột ngột — hãy tắt và bật lại chia sẻ";
inline constexpr const char* kTextStoppedEarly = "Internet Tunnel đã dừng sớm";

// The label of the first "https://{label}{suffix}" in the line whose label is
// 1 to 80 characters of a-z, 0-9 and "-" with at least one "-".
std::optional<std::string> find_tunnel_label(std::string_view line, std::string_view suffix);

// Applies one output line (without its line end) to the status.
void apply_tunnel_line(TunnelState& status, std::string_view line, std::string_view suffix,
                       std::string_view trimmed_pin);

// Applies the end of the output when nobody asked the tunnel to stop.
void apply_unexpected_end(TunnelState& status);

}  // namespace vh::tunnel
