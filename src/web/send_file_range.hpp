#pragma once
// A file's bytes written to a connection with sendfile(2): they go from the
// page cache to the socket without passing through this process, so a
// download costs one copy instead of a read, a hand-off and a write.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>

#include "web/socket_deadline.hpp"

namespace vh::web_server {

// Sends `length` bytes of the open file `fd` from its start. Each wait for
// room on the socket ends after `idle`: a peer that stops reading holds the
// connection no longer than one that stops sending. False when the socket
// fails, the wait runs out, or the file ends before `length` (it shrank since
// it was measured); the caller then closes the connection.
boost::asio::awaitable<bool> send_file_range(boost::asio::ip::tcp::socket& socket,
                                             SocketDeadline& deadline, int fd, uint64_t length,
                                             std::chrono::steady_clock::duration idle);

}  // namespace vh::web_server
