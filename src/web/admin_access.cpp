#include "web/admin_access.hpp"

#include <string>
#include <string_view>

namespace vh::web_server {
namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool is_local_host_value(std::string_view host) {
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (host.size() < name.size() ||
            !equal_ignoring_ascii_case(host.substr(0, name.size()), name))
            continue;
        const std::string_view rest = host.substr(name.size());
        if (rest.empty()) return true;
        if (rest.front() != ':' || rest.size() == 1) return false;
        for (char c : rest.substr(1)) {
            if (c < '0' || c > '9') return false;
        }
        return true;
    }
    return false;
}

}  // namespace

bool is_proxy_header(std::string_view name) {
    // The standard ones, every X-Forwarded-* (For, Host, Proto, Port, ...),
    // and those of the common proxies and content networks.
    static constexpr std::string_view kNames[] = {
        "forwarded",
        "via",
        "x-real-ip",
        "x-client-ip",
        "true-client-ip",
        "client-ip",
        "x-cluster-client-ip",
        "cf-connecting-ip",
        "cf-ray",
        "fastly-client-ip",
    };
    for (std::string_view proxy : kNames) {
        if (equal_ignoring_ascii_case(name, proxy)) return true;
    }
    constexpr std::string_view kForwardedPrefix = "x-forwarded-";
    return name.size() > kForwardedPrefix.size() &&
           equal_ignoring_ascii_case(name.substr(0, kForwardedPrefix.size()), kForwardedPrefix);
}

bool is_loopback_address(const boost::asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
    const auto v6 = address.to_v6();
    if (v6.is_loopback()) return true;
    if (v6.is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_bytes()[0] ==
               127;
    }
    return false;
}

bool is_local_admin_request(const boost::beast::http::fields& headers,
                            const boost::asio::ip::tcp::endpoint& peer) {
    // 1. Only this machine.
    if (!is_loopback_address(peer.address())) return false;
    // 2. Nothing relayed: a tunnel or proxy on this machine forwards strangers
    //    from loopback, and names them in a header of its own.
    for (const auto& field : headers) {
        if (is_proxy_header(field.name_string())) return false;
    }
    // 3. A Host, the first one counting.
    const auto host_it = headers.find(boost::beast::http::field::host);
    if (host_it == headers.end()) return false;
    const std::string_view host = host_it->value();
    if (host.empty()) return false;
    // 4. Visible ASCII or tab.
    for (char ch : host) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != 0x09 && (c < 0x20 || c > 0x7E)) return false;
    }
    // 5. A loopback name, not merely a value that begins with one.
    if (!is_local_host_value(host)) return false;
    // 6. A browser names the page that sent the request; only the page this
    //    server served (its origin is the Host it was loaded from) counts.
    const auto origins = headers.equal_range(boost::beast::http::field::origin);
    for (auto it = origins.first; it != origins.second; ++it) {
        const std::string own = "http://" + std::string(host);
        if (!equal_ignoring_ascii_case(it->value(), own)) return false;
    }
    return true;
}

}  // namespace vh::web_server
