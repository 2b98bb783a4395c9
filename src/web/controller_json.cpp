#include "web/controller_json.hpp"

namespace vh::web_server {

nlohmann::json pad_state_generic(const gamepads::UniversalGamepadState& s) {
    return {
        {"slot", s.slot},
        {"device_kind", s.device_kind},
        {"target_emulation", s.target_emulation},
        {"buttons", s.buttons},
        {"lx", s.lx},
        {"ly", s.ly},
        {"rx", s.rx},
        {"ry", s.ry},
        {"lt", s.lt},
        {"rt", s.rt},
    };
}

nlohmann::json controller_row_generic(const gamepads::DetectedController& r) {
    // A float goes in as a double; dump() writes NaN and infinities as null.
    nlohmann::json battery = nullptr;
    if (r.battery_pct) battery = *r.battery_pct;
    return {
        {"slot", r.slot},
        {"name", r.name},
        {"backend", r.backend},
        {"vid", r.vid},
        {"pid", r.pid},
        {"kind", r.kind},
        {"target_emulation", r.target_emulation},
        {"state", pad_state_generic(r.state)},
        {"raw_lx", r.raw_lx},
        {"raw_ly", r.raw_ly},
        {"raw_rx", r.raw_rx},
        {"raw_ry", r.raw_ry},
        {"poll_hz", static_cast<double>(r.poll_hz)},
        {"circularity_err_pct", static_cast<double>(r.circularity_err_pct)},
        {"battery_pct", std::move(battery)},
        {"is_bluetooth", r.is_bluetooth},
        {"active_claimed", r.active_claimed},
    };
}

nlohmann::json remap_profile_generic(const gamepads::ControllerRemapProfile& p) {
    nlohmann::json overrides = nlohmann::json::object();
    for (const auto& [from, to] : p.button_overrides) overrides[from] = to;
    nlohmann::json per_slot = nlohmann::json::array();
    for (uint8_t e : p.emulation_per_slot) per_slot.push_back(e);
    return {
        {"swap_ab", p.swap_ab},
        {"swap_xy", p.swap_xy},
        {"deadzone_pct", p.deadzone_pct},
        {"target_emulation", p.target_emulation},
        {"button_overrides", std::move(overrides)},
        {"outer_threshold_pct", p.outer_threshold_pct},
        {"response_curve", p.response_curve},
        {"prefer_raw_hid", p.prefer_raw_hid},
        {"emulation_per_slot", std::move(per_slot)},
        {"allow_background_input", p.allow_background_input},
    };
}

nlohmann::json controller_panel_status(AppState& state, bool hidhide_available) {
    const bool virtual_pads_ready = state.engine->virtual_pad_pool->with(
        [](const std::shared_ptr<virtual_pads::VirtualPadPool>& pool) { return pool != nullptr; });
    std::vector<std::string> virtual_pad_slots = state.engine->telemetry->with(
        [](const host::HostTelemetry& t) { return t.active_virtual_pad_slots; });

    nlohmann::json rows = nlohmann::json::array();
    nlohmann::json profile = remap_profile_generic(gamepads::ControllerRemapProfile{});
    uint32_t sdl_db_entries = 0;
    if (state.poller) {
        sdl_db_entries = state.poller->sdl_mapping_count();
        for (const auto& row : state.poller->snapshot())
            rows.push_back(controller_row_generic(row));
        profile = remap_profile_generic(state.poller->profile());
    }
    return {
        {"active_vigem_slots", std::move(virtual_pad_slots)},
        {"controllers", std::move(rows)},
        {"hidhide_available", hidhide_available},
        {"profile", std::move(profile)},
        {"sdl_db_entries", sdl_db_entries},
        {"vigem_ready", virtual_pads_ready},
    };
}

}  // namespace vh::web_server
