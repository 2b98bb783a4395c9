#include "util/endpoints.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vh {
namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool is_ipv6_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "host", "host:port", "[v6]" or "[v6]:port".
std::optional<HostPort> parse_host_port(std::string_view text, std::uint16_t default_port) {
    HostPort out{{}, default_port};
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        const std::string_view v6 = text.substr(1, close - 1);
        for (char c : v6) {
            if (!is_ipv6_char(c)) return std::nullopt;
        }
        if (v6.find(':') == std::string_view::npos) return std::nullopt;
        out.host = v6;
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        const std::string_view host = text.substr(0, colon);
        if (host.empty()) return std::nullopt;
        for (char c : host) {
            if (!is_name_char(c)) return std::nullopt;
        }
        out.host = host;
        rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
    }
    if (!rest.empty()) {
        if (rest.front() != ':') return std::nullopt;
        auto port = parse_port(rest.substr(1));
        if (!port) return std::nullopt;
        out.port = *port;
    }
    return out;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8 as a dotted IPv4 address of four decimal parts.
    unsigned parts[4];
    const char* p = host.data();
    const char* end = host.data() + host.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return false;
            ++p;
        }
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc{} || next - p > 3 || parts[i] > 255) return false;
        p = next;
    }
    return p == end && parts[0] == 127;
}

std::optional<WebEndpoint> parse_base_url(std::string_view text) {
    WebEndpoint out;
    if (text.substr(0, 8) == "https://") {
        out.tls = true;
        text.remove_prefix(8);
    } else if (text.substr(0, 7) == "http://") {
        out.tls = false;
        text.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    if (!text.empty() && text.back() == '/') text.remove_suffix(1);
    auto hp = parse_host_port(text, out.tls ? 443 : 80);
    if (!hp) return std::nullopt;
    if (!out.tls && !is_loopback_host(hp->host)) return std::nullopt;
    out.host = std::move(hp->host);
    out.port = hp->port;
    return out;
}

bool valid_suffix(std::string_view s) {
    if (s.size() < 2 || s.front() != '.' || s.back() == '.') return false;
    for (char c : s) {
        if (!is_name_char(c)) return false;
    }
    return s.find("..") == std::string_view::npos;
}

std::string bracketed(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

std::string HostPort::text() const {
    return bracketed(host) + ":" + std::to_string(port);
}

std::string WebEndpoint::base_url() const {
    std::string url = (tls ? "https://" : "http://") + bracketed(host);
    if (port != (tls ? 443 : 80)) {
        // Appended piecewise: GCC 12 misreports `"x" + std::string` (bug 105329).
        url += ':';
        url += std::to_string(port);
    }
    return url;
}

PublicEndpoints built_in_endpoints() {
    PublicEndpoints e;
    e.stun_server_1 = {"stun.cloudflare.com", 3478};
    e.stun_server_2 = {"stun.l.google.com", 19302};
    e.mqtt_broker = {"broker.hivemq.com", 1883};
    e.ntfy = {true, "ntfy.sh", 443};
    e.update = {true, "vellharbor.pages.dev", 443};
    e.update_backup = {true, "vellharbor.github.io", 443};
    e.update_backup_service = "GitHub Pages";
    e.tunnel_host_suffix = ".trycloudflare.com";
    return e;
}

PublicEndpoints endpoints_from(const EnvLookup& lookup, std::vector<std::string>* problems) {
    PublicEndpoints e = built_in_endpoints();
    const auto value_of = [&](const char* name) -> std::optional<std::string> {
        auto v = lookup(name);
        if (v && v->empty()) return std::nullopt;
        return v;
    };
    const auto refuse = [&](const char* name, const std::string& value, const char* form,
                            const std::string& kept) {
        if (problems) {
            problems->push_back(std::string(name) + ": '" + value + "' is not " + form +
                                "; using " + kept);
        }
    };
    const auto host_port = [&](const char* name, HostPort& slot) {
        auto v = value_of(name);
        if (!v) return;
        if (auto hp = parse_host_port(*v, slot.port)) {
            slot = *hp;
        } else {
            refuse(name, *v, "host[:port]", slot.text());
        }
    };
    const auto web = [&](const char* name, WebEndpoint& slot) {
        auto v = value_of(name);
        if (!v) return;
        if (auto url = parse_base_url(*v)) {
            slot = *url;
        } else {
            refuse(name, *v, "https://host[:port] (http only for loopback)", slot.base_url());
        }
    };
    host_port("VELLHARBOR_STUN_SERVER_1", e.stun_server_1);
    host_port("VELLHARBOR_STUN_SERVER_2", e.stun_server_2);
    host_port("VELLHARBOR_MQTT_BROKER", e.mqtt_broker);
    web("VELLHARBOR_NTFY_URL", e.ntfy);
    web("VELLHARBOR_UPDATE_URL", e.update);
    web("VELLHARBOR_UPDATE_BACKUP_URL", e.update_backup);
    if (auto v = value_of("VELLHARBOR_TUNNEL_SUFFIX")) {
        if (valid_suffix(*v)) {
            e.tunnel_host_suffix = *v;
        } else {
            refuse("VELLHARBOR_TUNNEL_SUFFIX", *v, "a host suffix such as .example.com",
                   e.tunnel_host_suffix);
        }
    }
    return e;
}

PublicEndpoints endpoints_from_environment(std::vector<std::string>* problems) {
    return endpoints_from(
        [](const char* name) -> std::optional<std::string> {
            const char* v = std::getenv(name);
            if (v == nullptr) return std::nullopt;
            return std::string(v);
        },
        problems);
}

const PublicEndpoints& public_endpoints() {
    static const PublicEndpoints endpoints = [] {
        std::vector<std::string> problems;
        PublicEndpoints e = endpoints_from_environment(&problems);
        for (const auto& line : problems) std::fprintf(stderr, "%s\n", line.c_str());
        return e;
    }();
    return endpoints;
}

}  // namespace vh
