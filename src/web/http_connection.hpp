#pragma once
// One HTTP/1.1 connection of the local server: requests in order, each routed,
// its body read the way its route says, answered, until either side ends.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "web/http_server.hpp"
#include "web/route_table.hpp"

namespace vh::web_server {

// Owns the socket and `admission` (whatever counts the connection as open);
// returns when the connection is over. `blocking` is the executor of the
// blocking pool and `disk` that of the upload writes' pool, both handed to
// every request.
asio::awaitable<void> serve_connection(tcp::socket socket, tcp::endpoint peer, Router router,
                                       asio::any_io_executor blocking, asio::any_io_executor disk,
                                       ServerLimits limits, std::shared_ptr<void> admission);

}  // namespace vh::web_server
