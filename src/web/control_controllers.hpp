#pragma once
// The controller panel's routes: the local pads with their profile and the
// virtual pads' state, a slot's virtual pad type, the remap profile, a test
// rumble, and forgetting the slot claims.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "gamepads/pad_poller.hpp"
#include "gamepads/pad_profile.hpp"
#include "util/json_strict.hpp"
#include "web/app_state.hpp"
#include "web/http_types.hpp"

namespace vh::web_server {

struct EmuReq {
    uint8_t slot = 0;
    uint8_t emulation = 0;
};
Result<EmuReq> read_emu_req(const json::Value& value);

inline constexpr uint8_t kTestRumbleLarge = 190;
inline constexpr uint8_t kTestRumbleSmall = 150;
inline constexpr uint64_t kTestRumbleMs = 320;

struct RumbleReq {
    uint8_t slot = 0;
    std::optional<uint8_t> large_motor;   // none: 190
    std::optional<uint8_t> small_motor;   // none: 150
    std::optional<uint64_t> duration_ms;  // none: 320
};
Result<RumbleReq> read_rumble_req(const json::Value& value);

// A pulse lasts 50 to 1500 ms whatever was asked.
inline constexpr uint64_t kRumblePulseMinMs = 50;
inline constexpr uint64_t kRumblePulseMaxMs = 1500;
std::chrono::milliseconds rumble_pulse_length(uint64_t duration_ms);

// Sets the slot's motors, sleeps the clamped duration and stops them, on a
// thread of its own that holds the poller until then; returns at once.
// Pulses on one slot are not coordinated: the latest start or stop wins.
void spawn_rumble_pulse(std::shared_ptr<gamepads::UniversalGamepadPoller> poller, uint8_t slot,
                        uint8_t large, uint8_t small, uint64_t duration_ms);

// GET /api/controllers: active_virtual_pad_slots, controllers, hidhide_available,
// profile, sdl_db_entries, vigem_ready (no "ok").
asio::awaitable<Reply> api_controllers(std::shared_ptr<AppState> state, Request& request);
// POST /api/controllers/emulation: {"ok":true}; a slot above 3 changes nothing.
asio::awaitable<Reply> api_controller_emulation(std::shared_ptr<AppState> state, Request& request,
                                                EmuReq req);
// POST /api/controllers/profile: {"ok":true} or the save failure.
asio::awaitable<Reply> api_controller_profile(std::shared_ptr<AppState> state, Request& request,
                                              gamepads::ControllerRemapProfile profile);
// POST /api/controllers/rumble_test: {"ok":true} before the pulse ends.
asio::awaitable<Reply> api_controller_rumble_test(std::shared_ptr<AppState> state, Request& request,
                                                  RumbleReq req);
// POST /api/controllers/reset_claims: {"ok":true}.
asio::awaitable<Reply> api_controller_reset_claims(std::shared_ptr<AppState> state,
                                                   Request& request);

}  // namespace vh::web_server
