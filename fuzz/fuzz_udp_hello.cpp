// The UDP hello's payload as the host reads it, from anyone on the network.
// Invariants: the PIN is valid UTF-8 with no white space at either end, and a
// named web peer id is never 0.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "host/udp_hello.hpp"
#include "util/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto hello = vh::host::parse_hello(std::span<const std::uint8_t>(data, size));
    if (!vh::is_valid_utf8(hello.pin)) std::abort();
    if (vh::trim_white_space(hello.pin).size() != hello.pin.size()) std::abort();
    if (hello.web_peer_id && *hello.web_peer_id == 0) std::abort();
    return 0;
}
