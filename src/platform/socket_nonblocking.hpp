#pragma once
// Non-blocking mode for a socket, for loops that must never wait on a receive
// (a relay that serves two sockets and a time-ordered queue from one thread).
// A receive on such a socket reports "nothing waiting" at once instead of
// waiting for its time-out.

#include "util/result.hpp"

namespace vh::platform {

// Sets O_NONBLOCK on the descriptor `fd`; the failure text is the system's own.
Status set_socket_nonblocking(int fd);

}  // namespace vh::platform
