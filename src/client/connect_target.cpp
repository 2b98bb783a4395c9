#include "client/connect_target.hpp"

#include <optional>
#include <vector>

#include "reach/reach_endpoints.hpp"
#include "reach/shortcode_codes.hpp"
#include "util/unicode.hpp"

namespace vh::client {
namespace {

constexpr char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower_ascii(c);
    return out;
}

// A byte comparison: a byte inside a multi-byte character simply differs.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower_ascii(text[i]) != lower_ascii(prefix[i])) return false;
    return true;
}

std::string_view trim_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// An optional '+', then one or more decimal digits, at most 65535.
std::optional<uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + uint32_t(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return uint16_t(value);
}

struct HostAndPort {
    std::string host;
    std::optional<uint16_t> port;
};

HostAndPort split_last_colon(std::string_view text) {
    const size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        if (auto port = parse_port(text.substr(colon + 1)))
            return {std::string(text.substr(0, colon)), port};
    }
    return {std::string(text), std::nullopt};
}

bool is_tunnel_name(std::string_view lower) {
    if (lower.find_first_of(".:/") != std::string_view::npos) return false;
    const auto parts = split(lower, '-');
    if (parts.size() < 3) return false;
    for (std::string_view part : parts) {
        if (part.empty()) return false;
        for (char c : part)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

std::string stream_path_with_pin(std::string_view pin) {
    if (pin.empty()) return "/ws/stream";
    return "/ws/stream?pin=" + url_encode_pin(pin);
}

WsEndpoint tunnel_endpoint(std::string host, std::string_view pin) {
    return WsEndpoint{std::move(host), stream_path_with_pin(pin), std::string(kLabelInternet),
                      kDefaultTlsPort, true};
}

std::optional<WsEndpoint> parse_url(std::string_view target, std::string_view lower,
                                    std::string_view pin) {
    bool tls;
    if (lower.starts_with("https://") || lower.starts_with("wss://"))
        tls = true;
    else if (lower.starts_with("http://") || lower.starts_with("ws://"))
        tls = false;
    else
        return std::nullopt;
    const std::string_view rest = target.substr(target.find("://") + 3);
    const size_t slash = rest.find('/');
    const std::string_view host_port = rest.substr(0, slash);
    std::string path(slash == std::string_view::npos ? std::string_view{} : rest.substr(slash));
    HostAndPort hp = split_last_colon(host_port);
    const uint16_t port = hp.port.value_or(tls ? kDefaultTlsPort : kDefaultWebPort);
    if (path.empty() || path == "/")
        path = "/ws/stream";
    else if (path.starts_with("/?"))
        path = "/ws/stream?" + path.substr(2);
    if (!pin.empty() && path.find("pin=") == std::string::npos) {
        path += path.find('?') != std::string::npos ? '&' : '?';
        path += "pin=" + url_encode_pin(pin);
    }
    return WsEndpoint{std::move(hp.host), std::move(path),
                      std::string(tls ? kLabelInternet : kLabelTunnel), port, tls};
}

}  // namespace

std::string url_encode_pin(std::string_view pin) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : trim_white_space(pin)) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string WsEndpoint::extract_pin(std::string_view path) {
    const size_t question = path.find('?');
    if (question == std::string_view::npos) return {};
    for (std::string_view piece : split(path.substr(question + 1), '&')) {
        if (piece.size() >= 4 && piece.starts_with("pin="))
            return std::string(trim_white_space(percent_decode(piece.substr(4), true)));
    }
    return {};
}

ConnectTarget ConnectTarget::parse(std::string_view target_in, std::string_view pin_in,
                                   uint16_t udp_port) {
    return parse(target_in, pin_in, udp_port, tunnel::configured_tunnel_suffix());
}

ConnectTarget ConnectTarget::parse(std::string_view target_in, std::string_view pin_in,
                                   uint16_t udp_port, std::string_view tunnel_suffix) {
    if (udp_port == 0) udp_port = kDefaultViewerUdpPort;
    std::string target(trim_white_space(target_in));
    std::string pin(trim_white_space(pin_in));

    // Link form. Our own page percent-encodes the target and form-encodes the
    // PIN, so both are decoded here.
    if (starts_with_ignoring_ascii_case(target, "vellharbor://")) {
        std::string_view rest = std::string_view(target).substr(13);
        if (starts_with_ignoring_ascii_case(rest, "connect/")) rest.remove_prefix(8);
        std::string next;
        const size_t question = rest.find('?');
        if (question != std::string_view::npos) {
            next = percent_decode(trim_char(rest.substr(0, question), '/'), false);
            for (std::string_view piece : split(rest.substr(question + 1), '&')) {
                if (pin.empty() && piece.starts_with("pin="))
                    pin = percent_decode(piece.substr(4), true);
            }
        } else {
            next = percent_decode(trim_char(rest, '/'), false);
        }
        target = std::move(next);
    }

    // Hash form: "target#pin".
    if (const size_t hash = target.find('#'); hash != std::string::npos) {
        const std::string_view after = trim_white_space(std::string_view(target).substr(hash + 1));
        if (pin.empty() && !after.empty()) pin = std::string(after);
        target = std::string(trim_white_space(std::string_view(target).substr(0, hash)));
    }

    // First, so that an eight-character host name such as desktop1 is a code.
    if (auto code = shortcode::normalize_short_vellcode(target))
        return {ShortCodeTarget{shortcode::format_short_vellcode(*code), pin, udp_port}};

    const std::string lower = lowered(target);
    if (is_tunnel_name(lower)) return {tunnel_endpoint(lower + std::string(tunnel_suffix), pin)};

    if (auto url = parse_url(target, lower, pin)) return {std::move(*url)};

    std::string_view t = lower;
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    if (!tunnel_suffix.empty() && t.size() >= tunnel_suffix.size() && t.ends_with(tunnel_suffix))
        return {tunnel_endpoint(std::string(t), pin)};

    HostAndPort hp = split_last_colon(target);
    DirectTarget direct;
    if (hp.port) {
        direct.host = std::move(hp.host);
        direct.tcp_port = *hp.port;
    } else {
        direct.host = target.empty() ? std::string("127.0.0.1") : target;
        direct.tcp_port = kDefaultWebPort;
    }
    direct.udp_port = udp_port;
    direct.pin = pin;
    return {std::move(direct)};
}

}  // namespace vh::client
