#include "reach/tunnel_output.hpp"

#include <algorithm>

namespace vh::tunnel {
namespace {

bool label_counts(std::string_view label) {
    if (label.empty() || label.size() > 80) return false;
    if (label.find('-') == std::string_view::npos) return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

std::optional<std::string> find_tunnel_label(std::string_view line, std::string_view suffix) {
    if (suffix.empty()) return std::nullopt;
    std::size_t at = line.find(suffix);
    while (at != std::string_view::npos) {
        const std::string_view before = line.substr(0, at);
        const std::size_t scheme = before.rfind("https://");
        if (scheme != std::string_view::npos) {
            const std::string_view label = before.substr(scheme + 8);
            if (label_counts(label)) return std::string(label);
        }
        at = line.find(suffix, at + 1);
    }
    return std::nullopt;
}

void apply_tunnel_line(TunnelState& status, std::string_view line, std::string_view suffix,
                       std::string_view trimmed_pin) {
    if (auto label = find_tunnel_label(line, suffix)) {
        status.state = "ready";
        status.public_url = "https://" + *label + std::string(suffix);
        status.code = trimmed_pin.empty() ? *label : *label + "#" + std::string(trimmed_pin);
        status.label = std::move(*label);
        status.error.clear();
        return;
    }
    const bool failed = line.find("failed to request quick Tunnel") != std::string_view::npos ||
                        line.find("context deadline exceeded") != std::string_view::npos;
    if (failed && status.state != "ready") {
        status.state = "error";
        status.error = kTextConnectFailed;
    }
}

void apply_unexpected_end(TunnelState& status) {
    if (status.state == "ready") {
        status.state = "error";
        status.error = kTextDroppedWhileReady;
        status.label.clear();
        status.public_url.clear();
        status.code.clear();
    } else if (status.state == "starting") {
        status.state = "error";
        status.error = kTextStoppedEarly;
    }
}

}  // namespace vh::tunnel
