#pragma once
// The controller remap profile: the saved user setting of the pads, its
// file form, and how it reshapes each physical pad's state.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "gamepads/gamepad_state.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace vh::gamepads {

struct ControllerRemapProfile {
    bool swap_ab = false;
    bool swap_xy = false;
    uint8_t deadzone_pct = 0;
    uint8_t target_emulation = 0;
    std::map<std::string, std::string> button_overrides;
    uint8_t outer_threshold_pct = 100;
    uint8_t response_curve = 0;
    bool prefer_raw_hid = true;
    std::array<uint8_t, 4> emulation_per_slot{};
    bool allow_background_input = false;

    bool operator==(const ControllerRemapProfile&) const = default;
};

// The file form: pretty-printed, two-space indentation, keys in field order, no
// line break after the closing brace.
std::string profile_to_pretty_json(const ControllerRemapProfile& profile);

// The reading rules of the file (and of the web server's profile route): an
// object with any subset of the keys or an array of up to ten values in field
// order; anything else is refused.
Result<ControllerRemapProfile> read_profile_json(const json::Value& value);
Result<ControllerRemapProfile> parse_profile_json(std::string_view text);

// Nothing when the file cannot be read as UTF-8 text or is invalid. Never writes.
std::optional<ControllerRemapProfile> load_profile_from_path(const std::filesystem::path& path);

// Writes through a temporary file and a rename. Saves within the process are
// serialised, since every save of a path uses the same temporary name.
Status save_profile_to_path(const std::filesystem::path& path,
                            const ControllerRemapProfile& profile);

// Where the profile lives: <local application data>/VellHarbor/controller_profiles.json,
// or controller_profiles.json in the current folder when LOCALAPPDATA is set
// but blank or not valid UTF-8, or no such folder is known.
std::filesystem::path profile_file_path();

// Swaps, overrides and stick shaping, in place; triggers and the identifying
// fields stay.
void apply_profile(UniversalGamepadState& state, const ControllerRemapProfile& profile);

}  // namespace vh::gamepads
