#include "files/http_endpoint.hpp"

#include <optional>

#include "files/tcp_probe.hpp"
#include "reach/shortcode_codes.hpp"
#include "reach/shortcode_resolve.hpp"
#include "util/endpoints.hpp"
#include "util/unicode.hpp"

namespace vh::file_share {
namespace {

constexpr std::string_view kLinkScheme = "vellharbor://";
constexpr std::string_view kLinkConnect = "connect/";
// U+00B7: a record's VPN entry may carry a label before it ("Radmin VPN · 26.1.2.3").
constexpr std::string_view kLabelDot = "\xC2\xB7";

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Compares bytes, ASCII letters without case: a prefix that ends inside a
// multi-byte character simply does not match.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

std::string_view trim_slashes(std::string_view text) {
    while (text.starts_with('/')) text.remove_prefix(1);
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

// Digits with an optional leading "+", at most 65535.
std::optional<uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// Four decimal octets, no leading zeros; written back in canonical form.
std::optional<std::string> canonical_ipv4(std::string_view text) {
    std::string out;
    int parts = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
            return std::nullopt;
        unsigned value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) return std::nullopt;
        if (parts++ > 0) out += '.';
        out += std::to_string(value);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (parts != 4) return std::nullopt;
    return out;
}

// "host:port" when the text after the last ":" is a port, else the whole
// text with the default port.
HttpEndpoint split_host_port(std::string_view text, uint16_t default_port, bool tls) {
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        if (auto port = parse_port(text.substr(colon + 1))) {
            return HttpEndpoint{std::string(text.substr(0, colon)), *port, tls};
        }
    }
    return HttpEndpoint{std::string(text), default_port, tls};
}

// Three or more non-empty parts of a-z and 0-9 between dashes, no "." or ":".
bool is_tunnel_label(std::string_view text) {
    if (text.find_first_of(".:") != std::string_view::npos) return false;
    int parts = 0;
    while (true) {
        const std::size_t dash = text.find('-');
        const std::string_view part = text.substr(0, dash);
        if (part.empty()) return false;
        for (char c : part) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
        }
        ++parts;
        if (dash == std::string_view::npos) break;
        text.remove_prefix(dash + 1);
    }
    return parts >= 3;
}

Result<ResolvedEndpoint> resolve_short_code(const std::string& code, const std::string& pin,
                                            const std::vector<host::DiscoveredHost>& lan,
                                            const EndpointLookups& lookups) {
    for (const host::DiscoveredHost& h : lan) {
        if (shortcode::normalize_short_vellcode(h.vell_code) == code) {
            return ResolvedEndpoint{HttpEndpoint{h.ip, h.http_port, false}, pin};
        }
    }
    auto record = lookups.record(code);
    if (!record) return std::move(record).take_error();

    std::vector<std::string> entries = record->vpn_ips;
    entries.insert(entries.end(), record->lan_ips.begin(), record->lan_ips.end());
    for (const std::string& entry : entries) {
        std::string_view address = entry;
        if (const std::size_t dot = address.rfind(kLabelDot); dot != std::string_view::npos) {
            address.remove_prefix(dot + kLabelDot.size());
        }
        address = trim_white_space(address);
        if (address.size() > 15) continue;
        const auto ip = canonical_ipv4(address);
        if (!ip) continue;
        if (lookups.probe(*ip, record->http_port)) {
            return ResolvedEndpoint{HttpEndpoint{*ip, record->http_port, false}, pin};
        }
    }
    if (!record->tunnel_url.empty()) return parse_url_to_http_ep(record->tunnel_url, pin);
    if (!record->lan_ips.empty()) {
        return ResolvedEndpoint{HttpEndpoint{record->lan_ips.front(), record->http_port, false},
                                pin};
    }
    return fail("Không tìm thấy địa chỉ mạng của máy chủ");
}

}  // namespace

EndpointLookups default_endpoint_lookups() {
    EndpointLookups l;
    l.record = [](const std::string& code) {
        return shortcode::resolve_shortcode_record(code, kRecordLookupSeconds);
    };
    l.probe = [](const std::string& ip, uint16_t port) { return probe_tcp_reachable(ip, port); };
    l.tunnel_suffix = public_endpoints().tunnel_host_suffix;
    return l;
}

Result<ResolvedEndpoint> resolve_http_endpoint_for_target(
    std::string_view raw_target, std::string_view raw_pin,
    const std::vector<host::DiscoveredHost>& lan, const EndpointLookups& lookups) {
    std::string_view target = trim_white_space(raw_target);
    std::string pin(trim_white_space(raw_pin));

    if (starts_with_ascii_nocase(target, kLinkScheme)) {
        target.remove_prefix(kLinkScheme.size());
        if (starts_with_ascii_nocase(target, kLinkConnect))
            target.remove_prefix(kLinkConnect.size());
        if (const std::size_t q = target.find('?'); q != std::string_view::npos) {
            std::string_view query = target.substr(q + 1);
            target = target.substr(0, q);
            while (pin.empty()) {
                const std::size_t amp = query.find('&');
                const std::string_view item = query.substr(0, amp);
                if (item.starts_with("pin=")) pin = std::string(trim_white_space(item.substr(4)));
                if (amp == std::string_view::npos) break;
                query.remove_prefix(amp + 1);
            }
        }
        target = trim_slashes(target);
    }

    if (const std::size_t hash = target.find('#'); hash != std::string_view::npos) {
        const std::string_view after = trim_white_space(target.substr(hash + 1));
        target = trim_white_space(target.substr(0, hash));
        if (pin.empty() && !after.empty()) pin = std::string(after);
    }
    if (target.empty()) return fail("Thiếu địa chỉ hoặc Mã VellCode");

    if (auto code = shortcode::normalize_short_vellcode(target)) {
        return resolve_short_code(*code, pin, lan, lookups);
    }

    const std::string lower = ascii_lower(target);
    for (std::string_view scheme : {"http://", "https://", "ws://", "wss://"}) {
        if (lower.starts_with(scheme)) return parse_url_to_http_ep(target, pin);
    }

    std::string_view bare = lower;
    while (bare.ends_with('/')) bare.remove_suffix(1);
    const std::string& suffix = lookups.tunnel_suffix;
    if (!suffix.empty() && bare.ends_with(suffix)) {
        return ResolvedEndpoint{HttpEndpoint{std::string(bare), 443, true}, pin};
    }
    if (is_tunnel_label(bare)) {
        return ResolvedEndpoint{HttpEndpoint{std::string(bare) + suffix, 443, true}, pin};
    }
    return ResolvedEndpoint{split_host_port(target, kDefaultHttpPort, false), pin};
}

Result<ResolvedEndpoint> parse_url_to_http_ep(std::string_view url, std::string_view pin) {
    const std::string_view trimmed = trim_white_space(url);
    const std::string lower = ascii_lower(trimmed);
    const bool tls = lower.starts_with("https://") || lower.starts_with("wss://");
    std::string_view rest = trimmed;
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
    }
    rest = rest.substr(0, rest.find('/'));
    HttpEndpoint endpoint = split_host_port(rest, tls ? 443 : kDefaultHttpPort, tls);
    if (endpoint.host.empty()) return fail("URL không hợp lệ: " + std::string(url));
    return ResolvedEndpoint{std::move(endpoint), std::string(pin)};
}

}  // namespace vh::file_share
