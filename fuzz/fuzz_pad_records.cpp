// The pad records a peer or a file hands over: the 18-byte wire record (also
// as the viewer's WebSocket pad-state message), the state's JSON form and the
// remap profile's JSON form, on any byte string.
//
// Invariants: each form that reads writes back to a form that reads as the
// same value (the wire record byte for byte, apart from its reserved byte);
// applying a profile that read keeps the identifying fields and triggers, and
// keeps buttons inside the known mask.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <variant>

#include "gamepads/gamepad_state.hpp"
#include "gamepads/pad_profile.hpp"
#include "protocol/ws_media.hpp"

using namespace vh::gamepads;

namespace {

void check_wire(std::span<const uint8_t> bytes) {
    const auto state = decode_pad_wire(bytes);
    if (bytes.size() < kPadWireSize) {
        if (state) std::abort();
        return;
    }
    if (!state) std::abort();
    const PadWire again = encode_pad_wire(*state);
    for (size_t i = 0; i < kPadWireSize; ++i) {
        if (i != 3 && again[i] != bytes[i]) std::abort();
    }
    if (again[3] != 0 || decode_pad_wire(again) != state) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    check_wire(bytes);
    if (auto message = vh::protocol::read_ws_viewer_message(bytes)) {
        if (auto* pad = std::get_if<vh::protocol::WsPadStateMessage>(&*message)) {
            check_wire(pad->record);
            if (!std::equal(pad->record.begin(), pad->record.end(), bytes.begin() + 1))
                std::abort();
        }
    }

    if (auto state = parse_state_json(text)) {
        auto again = parse_state_json(state_to_json(*state));
        if (!again || *again != *state) std::abort();
        if (decode_pad_wire(encode_pad_wire(*state)) != *state) std::abort();
    }

    if (auto profile = parse_profile_json(text)) {
        auto again = parse_profile_json(profile_to_pretty_json(*profile));
        if (!again || *again != *profile) std::abort();

        // Whatever the profile says, the state it shapes comes from the wire.
        UniversalGamepadState state;
        if (auto wire = decode_pad_wire(bytes)) state = *wire;
        state.buttons &= button::all;
        UniversalGamepadState shaped = state;
        apply_profile(shaped, *profile);
        if (shaped.slot != state.slot || shaped.device_kind != state.device_kind ||
            shaped.target_emulation != state.target_emulation || shaped.lt != state.lt ||
            shaped.rt != state.rt || (shaped.buttons & ~button::all) != 0)
            std::abort();
    }
    return 0;
}
