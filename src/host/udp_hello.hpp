#pragma once
// The hello datagram's payload as the host reads it: the PIN text, then
// optionally a NUL and the id of the web peer this UDP channel belongs to.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vh::host {

// The hello's parts: the PIN text, trimmed, and a named web peer id (not 0).
struct HelloPayload {
    std::string pin;
    std::optional<uint64_t> web_peer_id;
};
HelloPayload parse_hello(std::span<const uint8_t> payload);

}  // namespace vh::host
