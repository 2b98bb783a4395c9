#include "web/status_json.hpp"

namespace vh::web_server {

void write_display_info(json::Writer& w, const capture::DisplayInfo& d) {
    w.begin_object();
    w.field("id", d.id).field("adapter_index", d.adapter_index);
    w.field("output_index", d.output_index).field("gpu_name", d.gpu_name);
    w.field("vendor_id", d.vendor_id).field("monitor_name", d.monitor_name);
    w.field("left", d.left).field("top", d.top);
    w.field("width", d.width).field("height", d.height);
    w.field("is_primary", d.is_primary);
    w.end_object();
}

void write_remap_profile(json::Writer& w, const gamepads::ControllerRemapProfile& p) {
    w.begin_object();
    w.field("swap_ab", p.swap_ab).field("swap_xy", p.swap_xy);
    w.field("deadzone_pct", p.deadzone_pct).field("target_emulation", p.target_emulation);
    w.key("button_overrides").begin_object();
    for (const auto& [from, to] : p.button_overrides) w.field(from, to);
    w.end_object();
    w.field("outer_threshold_pct", p.outer_threshold_pct);
    w.field("response_curve", p.response_curve).field("prefer_raw_hid", p.prefer_raw_hid);
    w.key("emulation_per_slot").begin_array();
    for (uint8_t e : p.emulation_per_slot) w.value(e);
    w.end_array();
    w.field("allow_background_input", p.allow_background_input);
    w.end_object();
}

}  // namespace vh::web_server
