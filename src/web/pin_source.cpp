#include "web/pin_source.hpp"

#include <string>

#include "web/admin_access.hpp"

namespace vh::web_server {

host::PinSource pin_source_of(const boost::asio::ip::address& address) {
    if (address.is_v4()) return host::PinSource::ipv4(address.to_v4().to_bytes());
    return host::PinSource::ipv6(address.to_v6().to_bytes());
}

host::PinSource pin_source_of(const boost::beast::http::fields& headers,
                              const boost::asio::ip::tcp::endpoint& peer) {
    if (is_loopback_address(peer.address())) {
        const auto it = headers.find("cf-connecting-ip");
        if (it != headers.end()) {
            boost::system::error_code ec;
            const auto named = boost::asio::ip::make_address(std::string(it->value()), ec);
            if (!ec) return pin_source_of(named);
        }
    }
    return pin_source_of(peer.address());
}

}  // namespace vh::web_server
