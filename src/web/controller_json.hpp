#pragma once
// The generic JSON forms of the controller panel: a pad state, a controller
// row and the remap profile as nlohmann::json values, which write every
// object's keys in byte order and single-precision figures widened to double
// (0.1f as 0.10000000149011612), non-finite ones as null. The status reply
// writes the same records in declared order instead (status_json.hpp).

#include <nlohmann/json.hpp>

#include "gamepads/pad_profile.hpp"
#include "gamepads/pad_slots.hpp"
#include "web/app_state.hpp"

namespace vh::web_server {

nlohmann::json pad_state_generic(const gamepads::UniversalGamepadState& state);
nlohmann::json controller_row_generic(const gamepads::DetectedController& row);
nlohmann::json remap_profile_generic(const gamepads::ControllerRemapProfile& profile);

// The controller panel's status: active_virtual_pad_slots, controllers, profile,
// sdl_db_entries, vigem_ready, and hidhide_available as given (the feed works
// it out once per session, the route on every request). Each lock is taken
// alone, only to test or copy.
nlohmann::json controller_panel_status(AppState& state, bool hidhide_available);

}  // namespace vh::web_server
