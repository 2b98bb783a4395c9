#pragma once
// The four local slots: which pads occupy them, in which order, with which
// rumble route, and the rows the poller publishes.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gamepads/gamepad_state.hpp"
#include "gamepads/pad_metrics.hpp"
#include "gamepads/pad_profile.hpp"
#include "util/json_write.hpp"

namespace vh::gamepads {

// How a slot's pad is rumbled.
struct SlotHardwareRoute {
    enum class Kind : uint8_t { xinput, raw_hid, none };
    Kind kind = Kind::none;
    uint32_t xinput_index = 0;  // Kind::xinput
    std::string path;           // Kind::raw_hid
    bool is_bluetooth = false;
    uint8_t pad_kind = 0;

    static SlotHardwareRoute xinput(uint32_t index) {
        SlotHardwareRoute r;
        r.kind = Kind::xinput;
        r.xinput_index = index;
        return r;
    }
    static SlotHardwareRoute raw_hid(std::string path, bool bluetooth, uint8_t pad_kind) {
        SlotHardwareRoute r;
        r.kind = Kind::raw_hid;
        r.path = std::move(path);
        r.is_bluetooth = bluetooth;
        r.pad_kind = pad_kind;
        return r;
    }
    static SlotHardwareRoute none() { return {}; }
    bool operator==(const SlotHardwareRoute&) const = default;
};
using SlotRoutes = std::array<std::optional<SlotHardwareRoute>, 4>;

struct DetectedController {
    uint8_t slot = 0;
    std::string name;
    std::string backend;
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint8_t kind = 0;
    uint8_t target_emulation = 0;
    UniversalGamepadState state;
    int16_t raw_lx = 0, raw_ly = 0, raw_rx = 0, raw_ry = 0;
    float poll_hz = 0;
    float circularity_err_pct = 0;
    std::optional<uint8_t> battery_pct;
    bool is_bluetooth = false;
    bool active_claimed = false;
};
// The row as a JSON object, keys in field order.
void write_detected_controller_json(json::Writer& out, const DetectedController& row);

// A pad of the XInput or raw HID sources, ready to be placed.
struct PadCandidate {
    std::string key;
    std::string name;
    std::string backend;
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint8_t kind = 0;
    UniversalGamepadState state;  // buttons, sticks and triggers as read
    float poll_hz = 0;
    float circularity_err_pct = 0;
    std::optional<uint8_t> battery;
    bool is_bluetooth = false;
    SlotHardwareRoute route;
};

// A pad of the game-controller library ("Windows.Gaming.Input" source).
struct LibraryPadSample {
    std::string id;  // the library's identifier of the pad
    std::string name;
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint32_t buttons = 0;                  // already in the mask of the state
    float lx = 0, ly = 0, rx = 0, ry = 0;  // -1..1, Y up
    float lt = 0, rt = 0;                  // 0..1
};

struct SlotFillInput {
    std::vector<PadCandidate> raw;     // raw HID copies, path order
    std::vector<PadCandidate> xinput;  // XInput samples, user-index order
    std::vector<LibraryPadSample> library;
    uint32_t xinput_physical = 0;  // physical XInput interfaces of the last scan
    std::array<uint8_t, 4> slot_emulation{};
    ControllerRemapProfile profile;
};

struct SlotFillResult {
    std::vector<DetectedController> rows;
    SlotRoutes routes;
};

// Fills the slots; claims gain the keys of pads in visible use. Library pads'
// metrics (created on first sight) take their left stick at `now`.
SlotFillResult fill_slots(const SlotFillInput& input, std::set<std::string>& claims,
                          std::map<std::string, DeviceMetrics>& library_metrics,
                          std::chrono::steady_clock::time_point now);

// The claim rule, on a state after the profile.
bool shows_use(const UniversalGamepadState& state);

// Library axis conversions.
int16_t library_stick(float v);
uint8_t library_trigger(float v);

// "wgi:" + vid + ":" + pid (four lower-case hexadecimal digits each) + ":" + id.
std::string library_pad_key(uint16_t vid, uint16_t pid, const std::string& id);

}  // namespace vh::gamepads
