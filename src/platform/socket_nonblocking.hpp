#pragma once
// Socket waits that keep short time-outs short.
//
// Non-blocking mode, for loops that must never wait on a receive (a relay
// that serves two sockets and a time-ordered queue from one thread): a
// receive on such a socket reports "nothing waiting" at once.
//
// A wait for readability with a time-out of a few milliseconds: a socket's
// own receive time-out (SO_RCVTIMEO) is counted in scheduler ticks, so 2 ms
// comes out as 4 to 13 ms depending on the kernel's tick rate, while ppoll()
// sleeps on a high-resolution timer and ends close to the time asked for.
// The UDP sockets' receive time-outs are waited out here too.

#include <chrono>

#include "util/result.hpp"

namespace vh::platform {

// Sets O_NONBLOCK on the descriptor `fd`; the failure text is the system's own.
Status set_socket_nonblocking(int fd);

enum class SocketWait { readable, woken, timed_out, failed };

// Waits until `fd` has something to read (or an error to report), until
// `wake_fd` (ignored when -1) becomes readable, or until `timeout` has passed;
// a negative `timeout` waits for ever. `woken` wins when both are ready, so a
// busy socket cannot hold a wake-up back. A signal does not cut the wait
// short; `failed` leaves the system's reason in errno.
SocketWait wait_readable(int fd, int wake_fd, std::chrono::nanoseconds timeout);

// True when `fd` has something to read (or an error to report) within
// `timeout`; false when the time passed first or the wait failed.
bool wait_readable(int fd, std::chrono::milliseconds timeout);

}  // namespace vh::platform
