#pragma once
// One datagram read with a precise time-out, shared by the UDP socket layers.
// Included only by platform sources.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vh::platform::socket_detail {

struct DatagramRead {
    enum class Kind { data, timed_out, woken, failed } kind = Kind::failed;
    std::size_t bytes = 0;  // the datagram's whole length, even when cut
    sockaddr_storage from{};
    int error = 0;  // errno, for `failed`
};

// One datagram from `fd` into `buffer` (cut when longer). A positive
// `timeout` is waited out on a high-resolution timer and the read itself
// never blocks; zero waits for ever, like a socket without a time-out.
// `wake_fd` (ignored when -1) ends the wait early as `woken`. On a
// non-blocking socket without a time-out an empty queue is `timed_out` at once.
DatagramRead read_datagram(int fd, std::span<uint8_t> buffer, std::chrono::milliseconds timeout,
                           int wake_fd = -1);

}  // namespace vh::platform::socket_detail
