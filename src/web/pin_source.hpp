#pragma once
// The address a PIN attempt over HTTP or WebSocket is counted under.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>

#include "host/pin_throttle.hpp"

namespace vh::web_server {

// The TCP peer's address; for a request the quick tunnel brought in from
// loopback, the client address the tunnel names in CF-Connecting-IP, so one
// guesser behind the tunnel does not hold back every other tunnel user.
host::PinSource pin_source_of(const boost::beast::http::fields& headers,
                              const boost::asio::ip::tcp::endpoint& peer);

host::PinSource pin_source_of(const boost::asio::ip::address& address);

}  // namespace vh::web_server
