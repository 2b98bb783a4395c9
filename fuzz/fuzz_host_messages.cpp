// What a host sends a viewer besides media, as the viewer reads it: the
// /ws/stream text messages, the rights payload and the rumble payload of the
// UDP channel. A host (or whoever answers in its place) is outside input.
// Invariants: at most eight host candidates are kept; a rights payload and a
// rumble message that read write back to the same bytes' meaning.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "client/host_text.hpp"
#include "protocol/control_payloads.hpp"
#include "protocol/rumble_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto message = vh::client::read_host_text(text)) {
        if (auto* answer = std::get_if<vh::client::HostP2pAnswer>(&*message)) {
            if (answer->candidates.size() > vh::client::kMaxHostCandidates) std::abort();
        } else if (auto* pong = std::get_if<vh::client::HostPong>(&*message)) {
            if (pong->sent_ms && !(*pong->sent_ms > 0)) std::abort();
        }
    }
    if (auto rights = vh::protocol::read_rights_payload(bytes)) {
        auto again = vh::protocol::read_rights_payload(vh::protocol::write_rights_payload(*rights));
        if (!again || !(*again == *rights)) std::abort();
    }
    if (auto rumble = vh::protocol::parse_rumble_message(bytes)) {
        auto again =
            vh::protocol::parse_rumble_message(vh::protocol::write_rumble_message(*rumble));
        if (!again || !(*again == *rumble)) std::abort();
    }
    return 0;
}
