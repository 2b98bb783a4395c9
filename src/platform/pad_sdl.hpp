#pragma once
// Game controllers through SDL2's game-controller API: the pads that SDL can map
// to its standard layout, their states, and their rumble.
//
// One thread owns an SdlPads and calls update(); that is the only place SDL's
// joystick state advances (SDL's own automatic joystick updates inside event
// pumping are switched off, so a window thread pumping events elsewhere in the
// process does not race with it). rumble() may be called from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vh::platform {

// SDL's standard buttons; the face buttons by position (a is the bottom one).
namespace sdl_button {
inline constexpr uint32_t a = 1u << 0;
inline constexpr uint32_t b = 1u << 1;
inline constexpr uint32_t x = 1u << 2;
inline constexpr uint32_t y = 1u << 3;
inline constexpr uint32_t back = 1u << 4;
inline constexpr uint32_t guide = 1u << 5;
inline constexpr uint32_t start = 1u << 6;
inline constexpr uint32_t left_stick = 1u << 7;
inline constexpr uint32_t right_stick = 1u << 8;
inline constexpr uint32_t left_shoulder = 1u << 9;
inline constexpr uint32_t right_shoulder = 1u << 10;
inline constexpr uint32_t dpad_up = 1u << 11;
inline constexpr uint32_t dpad_down = 1u << 12;
inline constexpr uint32_t dpad_left = 1u << 13;
inline constexpr uint32_t dpad_right = 1u << 14;
}  // namespace sdl_button

struct SdlPadSample {
    int32_t instance_id = -1;  // stable while the pad stays connected
    std::string name;
    uint16_t vid = 0;
    uint16_t pid = 0;
    bool xbox = false;                     // SDL takes it for an Xbox 360 or Xbox One pad
    uint32_t buttons = 0;                  // sdl_button bits
    float lx = 0, ly = 0, rx = 0, ry = 0;  // -1..1, Y up
    float lt = 0, rt = 0;                  // 0..1
};

class SdlPads {
  public:
    // Starts SDL's game-controller subsystem with the extra mapping text (SDL's
    // text format; lines for other platforms are skipped by SDL). SDL's own
    // HID drivers are switched off: raw HID pads belong to our readers.
    static Result<std::shared_ptr<SdlPads>> open(std::string_view mapping_text);
    ~SdlPads();
    SdlPads(const SdlPads&) = delete;
    SdlPads& operator=(const SdlPads&) = delete;

    // Advances SDL's joystick state, opens newly connected controllers and
    // closes vanished ones; then returns the connected pads in device order.
    std::vector<SdlPadSample> update();

    // Sets both motors (0..65535) of a connected pad until the next call; false
    // when the pad is gone or has no rumble.
    bool rumble(int32_t instance_id, uint16_t low_frequency, uint16_t high_frequency);

  private:
    SdlPads() = default;
    struct Open;
    std::mutex mutex_;  // the open-controller table; taken before SDL's own lock
    std::vector<std::unique_ptr<Open>> open_;
};

}  // namespace vh::platform
