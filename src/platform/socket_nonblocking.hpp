#pragma once
// Socket waits that keep short time-outs short.
//
// Non-blocking mode, for loops that must never wait on a receive (a relay
// that serves two sockets and a time-ordered queue from one thread): a
// receive on such a socket reports "nothing waiting" at once.
//
// A wait for readability with a time-out of a few milliseconds: a socket's
// own receive time-out (SO_RCVTIMEO) is counted in scheduler ticks, so 2 ms
// comes out as 4 to 10 ms depending on the kernel's tick rate, while poll()
// sleeps on a high-resolution timer and ends close to the time asked for.

#include <chrono>

#include "util/result.hpp"

namespace vh::platform {

// Sets O_NONBLOCK on the descriptor `fd`; the failure text is the system's own.
Status set_socket_nonblocking(int fd);

// True when `fd` has something to read (or an error to report) within
// `timeout`; false when the time passed first or the wait failed.
bool wait_readable(int fd, std::chrono::milliseconds timeout);

}  // namespace vh::platform
