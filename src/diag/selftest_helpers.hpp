#pragma once
// The self-test's small pure pieces, shared by its checks and its clients:
// the SPS finder and its text, the float-pong judge, the WebSocket pad
// message, the test tone, the loss probe's drop rule, the PIN, and the
// number and list forms of the output lines.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gamepads/gamepad_state.hpp"
#include "util/result.hpp"

namespace vh::selftest {

// The first sequence parameter set of an Annex-B stream.
struct SpsProfile {
    uint8_t profile_idc = 0;
    uint8_t constraint_flags = 0;
    uint8_t level_idc = 0;
    std::string profile_name;
    bool operator==(const SpsProfile&) const = default;
};

// The first start code (3 or 4 bytes) followed by a NAL of type 7 with its
// three profile bytes; none when the stream has none.
std::optional<SpsProfile> detect_h264_sps_profile(std::span<const uint8_t> bytes);

// "Baseline", "Main", "Extended", "High", "High 10", "High 4:2:2", "High 4:4:4", else "Other".
std::string h264_profile_name(uint8_t profile_idc);

// "High (avc1.640028)": the name, then the three bytes as upper-case hex.
std::string sps_text(const SpsProfile& sps);

// A pong judge: true for a pong carrying `expected` (within 0.000001),
// false for a message that is not a pong, else the failure text
// "Float ping regression: expected pong t={}, got {} (raw={})".
using PongVerdict = Result<bool>;
PongVerdict verify_float_pong(std::string_view text, double expected);

// The 19 bytes of one pad state as a /ws/stream binary message: 4, then the
// 18-byte wire form.
std::vector<uint8_t> encode_ws_pad_message(const gamepads::UniversalGamepadState& state);

// 10 ms of 48 kHz stereo: sample i of 960 = trunc(clamp(sin(0.1 i) x 12000))
// in single precision, even i left, odd i right.
std::vector<int16_t> make_test_tone();

// The UDP loss probe drops the data fragments whose count (from 1) leaves
// the remainder 5 when divided by 10: the 5th, 15th, 25th, ...
inline bool loss_probe_drops(uint64_t data_fragment_count) {
    return data_fragment_count % 10 == 5;
}

// Six decimal digits, uniform, from the system's cryptographic generator.
std::string random_selftest_pin();

// Milliseconds as the output lines print them: two digits after the point.
std::string ms2(double value);
// A measured microsecond count in milliseconds, as a 32-bit float like the
// lists the checks keep.
inline float us_to_ms(uint64_t us) {
    return static_cast<float>(us) / 1000.0f;
}
// The average of a list: its sum divided by its length, 0 for an empty one.
float average_ms(const std::vector<float>& values);

// "[(0, \"Xbox 360 Virtual\"), (1, \"DualShock 4 Virtual\")]", "[]" for none.
std::string slot_list_text(const std::vector<std::pair<uint8_t, std::string>>& slots);

// "true" / "false".
inline const char* bool_text(bool value) {
    return value ? "true" : "false";
}

// Four upper-case hex digits ("054C") and upper-case hex without leading zeros ("2081").
std::string hex4(uint16_t value);
std::string hex_upper(uint32_t value);

// "Some(75)" / "None".
std::string option_text(const std::optional<uint8_t>& value);

}  // namespace vh::selftest
