#pragma once
// The local-administrator test: which requests may use the control API.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>
#include <string_view>

namespace vh::web_server {

// 127.0.0.0/8, ::1, or an IPv4-mapped 127.0.0.0/8 address.
bool is_loopback_address(const boost::asio::ip::address& address);

// A header that a proxy or tunnel adds for the client it forwards (any case):
// Forwarded, Via, X-Forwarded-*, X-Real-IP, X-Client-IP, True-Client-IP,
// Client-IP, X-Cluster-Client-IP, CF-Connecting-IP, CF-Ray, Fastly-Client-IP.
bool is_proxy_header(std::string_view name);

// True when, in this order: the connection's peer is a loopback address; no
// proxy header (is_proxy_header) is present, whatever its value; the first
// Host header is present, not empty, of visible ASCII or tabs only, and is
// "127.0.0.1", "localhost" or "[::1]" (any case) alone or with ":" and a
// decimal port; and every Origin header, when there is one, equals
// "http://" + that Host value (any case). The Origin step keeps other pages
// in the user's browser from driving the control API: the server has no
// cross-origin handling, and a form or fetch from another site reaches it
// from loopback with the right Host.
bool is_local_admin_request(const boost::beast::http::fields& headers,
                            const boost::asio::ip::tcp::endpoint& peer);

}  // namespace vh::web_server
