// cloudflared's error output, line by line, as the tunnel's reader sees it
// (the program runs on the host, but what it prints comes from the network).
// The first byte picks the public suffix (the usual one, or one taken from the
// input's first line) and whether a PIN is set; the rest is the output.
// Invariants: the state stays one of the four; a ready state names a label of
// 1 to 80 characters of a-z, 0-9 and "-" (with a "-") that the line printed
// after "https://" and before the suffix, and an address and code built from
// it; the end of the output leaves no ready state behind.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reach/tunnel_output.hpp"

using namespace vh::tunnel;

namespace {

bool label_ok(std::string_view label) {
    return !label.empty() && label.size() <= 80 && label.find('-') != std::string_view::npos &&
           std::all_of(label.begin(), label.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
           });
}

void check(const TunnelState& s, std::string_view suffix, std::string_view pin) {
    if (s.state != "off" && s.state != "starting" && s.state != "ready" && s.state != "error")
        std::abort();
    if (s.state != "ready") return;
    if (!label_ok(s.label)) std::abort();
    if (s.public_url != "https://" + s.label + std::string(suffix)) std::abort();
    if (s.code != (pin.empty() ? s.label : s.label + "#" + std::string(pin))) std::abort();
    if (!s.error.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string_view suffix = ".trycloudflare.com";
    if (data[0] & 1) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        suffix = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    const std::string_view pin = (data[0] & 2) ? "4821" : "";

    TunnelState status;
    status.state = "starting";
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        const TunnelState before = status;
        apply_tunnel_line(status, line, suffix, pin);
        check(status, suffix, pin);
        if (status.state == "ready" && !(status == before)) {
            if (line.find("https://" + status.label + std::string(suffix)) ==
                std::string_view::npos)
                std::abort();
        }
        if (auto label = find_tunnel_label(line, suffix); label && !label_ok(*label)) std::abort();
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    apply_unexpected_end(status);
    if (status.state == "ready" || status.state == "starting") std::abort();
    if (status.state == "error" && status.error.empty()) std::abort();
    return 0;
}
