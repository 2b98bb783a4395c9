#pragma once
// The record forms the status reply writes directly, keys in declared order,
// floats in their shortest single-precision form, non-finite ones as null.

#include "gamepads/pad_profile.hpp"
#include "media/capture_displays.hpp"
#include "util/json_write.hpp"

namespace vh::web_server {

// The display object: id, adapter_index, output_index, gpu_name, vendor_id,
// monitor_name, left, top, width, height, is_primary.
void write_display_info(json::Writer& out, const capture::DisplayInfo& display);

// The remap-profile form shared with the controller routes and feed: the ten
// fields in declared order, button_overrides as an object, emulation_per_slot
// as an array of four.
void write_remap_profile(json::Writer& out, const gamepads::ControllerRemapProfile& profile);

}  // namespace vh::web_server
