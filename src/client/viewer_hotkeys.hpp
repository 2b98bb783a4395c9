#pragma once
// The viewer's keyboard commands: most are a key with Ctrl, Alt and Shift
// held; Alt+F4, Ctrl+Shift+I, Ctrl+Alt+Z and F11 besides. Each one acts on
// the window thread at once and confirms itself with a toast.

#include <cstdint>
#include <vector>

#include "client/window_user_ctx.hpp"
#include "gamepads/pad_slots.hpp"

namespace vh::client {

inline constexpr uint32_t kBitrateStepKbps = 5000;
inline constexpr uint32_t kBitrateMaxKbps = 100000;
inline constexpr uint32_t kBitrateMinKbps = 4000;

// Offers a key press (the message's generic virtual-key code) with the
// physical modifier state; true when a command took it. Auto-repeats repeat
// the command.
bool offer_hotkey(platform::GlWindow& window, WindowUserCtx& ctx, uint16_t vk,
                  const platform::KeyboardState& keys);

uint32_t bitrate_after_step(uint32_t kbps, bool up);
// 0 -> 0.2 -> 0.45 -> 0.75 -> 0.
float next_sharpness(float sharpness);

// The pad type switch (G or X): the new type and the local slots it is set
// for. No pad: slot 0's setting decides and slot 0 changes; pads: the first
// row's type decides and every row's slot changes; with the keyboard-and-mouse
// pad on, also the lowest slot no row occupies (the one that pad uses).
struct PadTypeChange {
    uint8_t new_type = 0;  // 0 Xbox 360, 1 DualShock 4
    std::vector<uint8_t> slots;
    bool operator==(const PadTypeChange&) const = default;
};
PadTypeChange plan_pad_type_toggle(const std::vector<gamepads::DetectedController>& rows,
                                   uint8_t slot0_emulation, bool kbm_pad_enabled);
// Sets the plan's slots in the poller (when there is one) and `pad_emulation`.
void apply_pad_type_change(WindowUserCtx& ctx, const PadTypeChange& change);
std::string pad_type_toast(uint8_t type);

// Ctrl+Alt+Shift+F4: the Shift and Ctrl keys held at the host released, then
// F4 pressed and released, so the host sees Alt+F4 and the viewer stays.
void send_alt_f4_to_host(WindowUserCtx& ctx);
// Ctrl+Alt+Z: relative mode off, immersive off, everything released.
void emergency_release(platform::GlWindow& window, WindowUserCtx& ctx);
void toggle_immersive(WindowUserCtx& ctx);
// Turns the keyboard-and-mouse pad on, or off with its state reset; returns
// whether it is on now. The hotkey and the menu word their toasts differently.
bool flip_kbm_mapper(ViewerShared& shared);

}  // namespace vh::client
