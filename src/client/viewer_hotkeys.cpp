/*
 * Turns key presses into viewer commands. offer_hotkey checks the chords with their own modifier
 * rules first and hands presses with Ctrl, Alt and Shift to a switch, whose small helpers change
 * the state, tell the host where needed and set a toast. A false result means no command took the
 * key, and the caller may pass it on. Settings live in ViewerShared atomics or behind its `with`
 * accessors, while held keys and mouse modes live in the window context. Steps and plans are
 * computed by separate functions that touch neither.
 */
#include "client/viewer_hotkeys.hpp"

#include <cmath>

#include "client/hotkey_guide.hpp"
#include "client/quick_menu.hpp"
#include "client/viewer_input.hpp"
#include "client/viewer_uploads.hpp"
#include "client/viewer_window.hpp"
#include "gamepads/pad_poller.hpp"

namespace vh::client {
namespace {

using platform::GlWindow;

void send_live(ViewerShared& shared, protocol::LiveConfigUpdate update) {
    // A full channel loses the change; the local state and toast still change.
    (void)shared.live_config_tx.try_send(std::move(update));
}

void change_bitrate(WindowUserCtx& ctx, bool up) {
    ViewerShared& shared = *ctx.shared;
    // The step starts from the locally stored rate, not from an answer of the host, so quick
    // presses add up: 20000, 25000, 30000.
    const uint32_t kbps = bitrate_after_step(relaxed(shared.bitrate_kbps), up);
    shared.bitrate_kbps.store(kbps, std::memory_order_relaxed);
    protocol::LiveConfigUpdate u;
    u.bitrate_kbps = kbps;
    send_live(shared, u);
    set_toast(shared, "Bitrate: " + std::to_string(kbps / 1000) + " Mbps");
}

void choose_display(WindowUserCtx& ctx, uint32_t digit) {
    ViewerShared& shared = *ctx.shared;
    shared.display_index.store(digit - 1, std::memory_order_relaxed);
    protocol::LiveConfigUpdate u;
    u.display_id = digit - 1;
    // Keys count from 1 and the host's index from 0, so key 3 sends display 2. The keyframe lets
    // decoding start on the new display without earlier frames.
    u.request_keyframe = true;
    send_live(shared, u);
    set_toast(shared, "Đổi sang Màn hình Host #" + std::to_string(digit));
}

void step_sharpness(WindowUserCtx& ctx) {
    ViewerShared& shared = *ctx.shared;
    shared.manual_sharpness.store(true, std::memory_order_relaxed);
    const float now = shared.color_params.with([](ColorParams& p) {
        p.sharpness = next_sharpness(p.sharpness);
        return p.sharpness;
    });
    // Rounded rather than cut, so 0.45 shows as 45% even if the float product lands slightly below
    // 45.
    set_toast(shared, "CAS Sharpen: " + std::to_string(int(std::lround(now * 100.0f))) + "%");
}

void toggle_relative_mouse(GlWindow& window, WindowUserCtx& ctx) {
    // Asks relative_mode() instead of fps_mouse, so the key leaves relative mode whatever turned
    // it on.
    if (!ctx.relative_mode()) {
        ctx.fps_mouse = true;
        sync_relative_clip_state(window, ctx);
        set_toast(*ctx.shared, "FPS Mouse: ON (Raw Input)");
    } else {
        leave_relative_mode(window, ctx);
        set_toast(*ctx.shared, "FPS Mouse: OFF");
    }
}

void toggle_kbm_pad(GlWindow& window, WindowUserCtx& ctx) {
    // Must come before the flip: the release code reads the mapper's state to decide whether a
    // held key is released at the pad or at the host. After the flip, a key pressed at the host
    // would be released at the pad and stay down at the host.
    release_all_held_inputs(window, ctx);
    const bool now_on = flip_kbm_mapper(*ctx.shared);
    set_toast(*ctx.shared, now_on ? "KBM -> Pad: ON" : "KBM -> Pad: OFF");
}

void cycle_cursor_mode(GlWindow& window, WindowUserCtx& ctx) {
    static constexpr const char* kNames[] = {"Auto", "Hide", "Show"};
    // Runs 0, 1, 2 and back to 0. The value also indexes kNames and has the meaning
    // cursor_for_client_point gives its cursor_mode, so the three must keep the same order.
    ctx.cursor_mode = uint8_t((ctx.cursor_mode + 1) % 3);
    ctx.shared->cursor_mode.store(ctx.cursor_mode, std::memory_order_relaxed);
    refresh_cursor_now(window, ctx);
    set_toast(*ctx.shared, std::string("Cursor: ") + kNames[ctx.cursor_mode]);
}

void toggle_pad_type(WindowUserCtx& ctx) {
    std::vector<gamepads::DetectedController> rows;
    // Without a poller there are no rows and the stored pad_emulation stands in for slot 0; with
    // one, the poller's own setting for slot 0 wins.
    uint8_t slot0 = uint8_t(relaxed(ctx.shared->pad_emulation));
    if (ctx.pad_poller) {
        rows = ctx.pad_poller->snapshot();
        slot0 = ctx.pad_poller->slot_emulation()[0];
    }
    const bool kbm = ctx.shared->kbm_mapper.with([](KbmPad& p) { return p.mapper.enabled; });
    const PadTypeChange change = plan_pad_type_toggle(rows, slot0, kbm);
    apply_pad_type_change(ctx, change);
    set_toast(*ctx.shared, pad_type_toast(change.new_type));
}

void release_virtual_pads(WindowUserCtx& ctx) {
    (void)ctx.shared->force_pad_poll.exchange(true);
    if (ctx.pad_poller) ctx.pad_poller->reset_slot_claims();
    set_toast(*ctx.shared, "Đã nhả tay cầm ảo khỏi Host (bấm nút bất kỳ để nhận lại)");
}

void toggle_fullscreen_with_toast(GlWindow& window, WindowUserCtx& ctx) {
    toggle_fullscreen(window, ctx);
    set_toast(*ctx.shared, ctx.fullscreen ? "Fullscreen: ON" : "Fullscreen: OFF");
}

void toggle_flag(ViewerShared& shared, std::atomic<bool>& flag, const char* on, const char* off) {
    // The load and the store are two steps, so this relies on no other thread changing the same
    // flag in between.
    const bool now = !relaxed(flag);
    flag.store(now, std::memory_order_relaxed);
    set_toast(shared, now ? on : off);
}

// The commands with Ctrl, Alt and Shift held; false for a key without one.
bool run_ctrl_alt_shift_command(GlWindow& window, WindowUserCtx& ctx, uint16_t vk) {
    ViewerShared& shared = *ctx.shared;
    // Virtual-key codes of digits and capital letters equal their ASCII characters, which is why
    // characters can be compared and subtracted here.
    if (vk >= '1' && vk <= '4') {
        choose_display(ctx, uint32_t(vk - '0'));
        return true;
    }
    switch (vk) {
        case 0x26:  // Up
        case 0x28:  // Down
            change_bitrate(ctx, vk == 0x26);
            return true;
        case 'A': {
            const bool muted = !ctx.audio_muted->load();
            ctx.audio_muted->store(muted);
            set_toast(shared, muted ? "Audio: Muted" : "Audio: ON");
            return true;
        }
        case 'C':
        case 'S':
            step_sharpness(ctx);
            return true;
        case 'D':
            release_virtual_pads(ctx);
            return true;
        case 'F':
        case kVkF11:
            toggle_fullscreen_with_toast(window, ctx);
            return true;
        case 'G':
        case 'X':
            toggle_pad_type(ctx);
            return true;
        case 'H':
            // Ctrl, Alt and Shift were pressed before H and may already be down at the host.
            // Everything is let go before the popup opens, so nothing stays held there while the
            // user reads it.
            leave_relative_mode(window, ctx);
            release_all_held_inputs(window, ctx);
            set_toast(shared, "Hotkey Guide");
            spawn_hotkey_cheatsheet_popup();
            return true;
        case 'I':
            toggle_flag(shared, shared.show_stats, "Stats: ON", "Stats: OFF");
            return true;
        case 'K':
            toggle_immersive(ctx);
            return true;
        case 'L':
        case 'M':
            toggle_relative_mouse(window, ctx);
            return true;
        case 'N':
            show_dorvex_quick_menu(window, ctx);
            return true;
        case 'O':
            cycle_cursor_mode(window, ctx);
            return true;
        case 'P':
            toggle_kbm_pad(window, ctx);
            return true;
        case 'U':
            leave_relative_mode(window, ctx);
            release_all_held_inputs(window, ctx);
            spawn_viewer_file_picker(ctx.shared);
            return true;
        case 'V':
            toggle_flag(shared, shared.smooth_vsync, "VSync Smooth Pacing: BẬT (Mượt FC27)",
                        "VSync: TẮT (VRR / Ultra-Low-Latency)");
            return true;
        default:
            return false;
    }
}

}  // namespace

uint32_t bitrate_after_step(uint32_t kbps, bool up) {
    // The cap is applied after the addition: 98000 becomes 103000 and is cut to 100000.
    if (up) return std::min(kbps + kBitrateStepKbps, kBitrateMaxKbps);
    // The values are unsigned, so a rate below one step would wrap to a huge number if subtracted
    // directly. 7000 steps down to 2000 and is then raised to the minimum of 4000.
    const uint32_t lower = kbps < kBitrateStepKbps ? 0 : kbps - kBitrateStepKbps;
    return std::max(lower, kBitrateMinKbps);
}

// The limits lie between the presets, so floats are not compared for equality and a value that is
// no preset still moves on: 0.3 goes to 0.45, 0.5 to 0.75. From 0.6 upwards it returns to 0.
float next_sharpness(float s) {
    if (s < 0.05f) return 0.2f;
    if (s < 0.35f) return 0.45f;
    if (s < 0.6f) return 0.75f;
    return 0.0f;
}

// Worked example: pads in slots 0 and 2, the first of type 0, with the keyboard-and-mouse pad on,
// give type 1 and slots 0, 2, 1. Mixed types end up equal, because the first row decides for them
// all.
PadTypeChange plan_pad_type_toggle(const std::vector<gamepads::DetectedController>& rows,
                                   uint8_t slot0_emulation, bool kbm_pad_enabled) {
    PadTypeChange change;
    if (rows.empty()) {
        change.new_type = slot0_emulation == 0 ? 1 : 0;
        change.slots.push_back(0);
    } else {
        change.new_type = rows.front().target_emulation == 0 ? 1 : 0;
        for (const auto& row : rows) change.slots.push_back(row.slot);
    }
    if (kbm_pad_enabled) {
        for (uint8_t slot = 0; slot < 4; ++slot) {
            const bool occupied = std::any_of(rows.begin(), rows.end(),
                                              [slot](const auto& r) { return r.slot == slot; });
            if (occupied) continue;
            // With no rows, slot 0 is already in the list though no row occupies it; the search
            // keeps it from being added twice. The break below stops at the lowest free slot, and
            // with four slots occupied nothing is added.
            if (std::find(change.slots.begin(), change.slots.end(), slot) == change.slots.end())
                change.slots.push_back(slot);
            break;
        }
    }
    return change;
}

void apply_pad_type_change(WindowUserCtx& ctx, const PadTypeChange& change) {
    if (ctx.pad_poller)
        for (uint8_t slot : change.slots) ctx.pad_poller->set_slot_emulation(slot, change.new_type);
    // Stored even without a poller, because toggle_pad_type then reads the current type from here
    // at the next press.
    ctx.shared->pad_emulation.store(change.new_type, std::memory_order_relaxed);
}

std::string pad_type_toast(uint8_t type) {
    return type == 1 ? "Tay cầm: PS4 DualShock 4" : "Tay cầm: Xbox 360 (XInput)";
}

// Works from held_keys, so only modifiers recorded as held are released. Alt is left out on
// purpose of the sequence: it has to stay down while F4 is pressed.
void send_alt_f4_to_host(WindowUserCtx& ctx) {
    // Straight to the host, pad mapper or not: the host is to see Alt+F4.
    for (uint16_t vk : {kVkLShift, kVkRShift, kVkLControl, kVkRControl}) {
        auto it = ctx.held_keys.find(vk);
        if (it == ctx.held_keys.end()) continue;
        // Copied first, because the erase invalidates the iterator and the release still needs the
        // scan code and the extended flag.
        const HeldKey key = it->second;
        ctx.held_keys.erase(it);
        send_input_event(ctx, protocol::Key{vk, key.scan, false, key.extended});
    }
    send_input_event(ctx, protocol::Key{kVkF4, kScanF4, true, false});
    send_input_event(ctx, protocol::Key{kVkF4, kScanF4, false, false});
    set_toast(*ctx.shared, "Sent Alt+F4 to Host");
}

void toggle_immersive(WindowUserCtx& ctx) {
    ViewerShared& shared = *ctx.shared;
    const bool now = !relaxed(shared.immersive);
    shared.immersive.store(now, std::memory_order_relaxed);
    // The mode is kept twice: shared.immersive is what the toggle reads, IMMERSIVE_ACTIVE is what
    // the key capture and the keyboard grab read. They have to change together.
    IMMERSIVE_ACTIVE.store(now);
    set_toast(shared,
              now ? "Immersive Mode: BẬT (Gửi Win & Alt+Tab sang Host)" : "Immersive Mode: TẮT");
}

void emergency_release(GlWindow& window, WindowUserCtx& ctx) {
    leave_relative_mode(window, ctx);
    // The exchange reports the old value, so IMMERSIVE_ACTIVE is written only when the mode was
    // on. The releases and the toast follow in either case.
    if (ctx.shared->immersive.exchange(false)) IMMERSIVE_ACTIVE.store(false);
    release_all_held_inputs(window, ctx);
    set_toast(*ctx.shared, "Đã nhả chuột & phím về máy khách (Ctrl+Alt+Z)");
}

bool offer_hotkey(GlWindow& window, WindowUserCtx& ctx, uint16_t vk,
                  const platform::KeyboardState& keys) {
    const bool ctrl = keys.ctrl, alt = keys.alt, shift = keys.shift;
    // F4 is settled before the general chords. Alt alone closes the viewer, all three modifiers
    // send Alt+F4 to the host, and any other combination, such as plain F4, is left to the caller.
    if (vk == kVkF4) {
        if (alt && !ctrl && !shift) {
            window.post_close();
            return true;
        }
        if (ctrl && alt && shift) {
            send_alt_f4_to_host(ctx);
            return true;
        }
        return false;
    }
    if (vk == kVkF11) {
        toggle_fullscreen_with_toast(window, ctx);
        return true;
    }
    // Returns the switch's answer directly, so a key without a command there is reported as not
    // taken.
    if (ctrl && alt && shift) return run_ctrl_alt_shift_command(window, ctx, vk);
    if (ctrl && shift && !alt && vk == 'I') {
        toggle_immersive(ctx);
        return true;
    }
    if (ctrl && alt && !shift && vk == 'Z') {
        emergency_release(window, ctx);
        return true;
    }
    return false;
}

bool flip_kbm_mapper(ViewerShared& shared) {
    return shared.kbm_mapper.with([](KbmPad& p) {
        if (p.mapper.enabled) {
            // Replacing the whole mapper drops keys and buttons still recorded in it. The false
            // returned next relies on make() giving a mapper that is switched off.
            p.mapper = gamepads::KbmToGamepadMapper::make();
            return false;
        }
        p.mapper.enabled = true;
        return true;
    });
}

}  // namespace vh::client
