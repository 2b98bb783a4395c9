/*
 * Turns one snapshot of the viewer's state into popup rows, waits for a choice and carries it out
 * against the same snapshot. The row ids tie the two halves together: an id added in
 * build_quick_menu needs a case in act_on_quick_menu_choice. show_dorvex_quick_menu fixes the
 * order: remember FPS mode, leave relative mode, release held input, read the state, run the
 * popup, renew the keyboard grab, then act. Display and codec choices go out as live-config
 * updates, while the others change local state or call helpers.
 */
#include "client/quick_menu.hpp"

#include "client/hotkey_guide.hpp"
#include "client/viewer_hotkeys.hpp"
#include "client/viewer_input.hpp"
#include "client/viewer_uploads.hpp"
#include "client/viewer_window.hpp"
#include "files/shared_folder.hpp"
#include "gamepads/pad_poller.hpp"
#include "platform/process_output.hpp"
#include "platform/process_spawn.hpp"

namespace vh::client {
namespace {

using platform::GlWindow;
using platform::PopupMenuItem;

std::string display_item_text(const QuickMenuState& s) {
    // Indexes count from 0 and labels from 1: at index 1 of 2 displays, next is (1 + 1) % 2 + 1 =
    // 1. display_count must not be zero here; build_quick_menu calls this only when it is above 1.
    const uint32_t next = (s.display_index + 1) % s.display_count + 1;
    return "Đổi sang Màn hình Host #" + std::to_string(next) + " (đang xem #" +
           std::to_string(s.display_index + 1) + "/" + std::to_string(s.display_count) + ")";
}

void send_live(ViewerShared& shared, protocol::LiveConfigUpdate update) {
    (void)shared.live_config_tx.try_send(std::move(update));
}

void next_display(WindowUserCtx& ctx, const QuickMenuState& s) {
    ViewerShared& shared = *ctx.shared;
    // Works from the snapshot, so the target is the display the row named. The max keeps the
    // modulo off zero: a count of 0 gives index 0, and index 2 of 3 wraps to 0.
    const uint32_t index = (s.display_index + 1) % std::max<uint32_t>(1, s.display_count);
    // Stored at once, so the next menu counts on from this display.
    shared.display_index.store(index, std::memory_order_relaxed);
    protocol::LiveConfigUpdate u;
    u.display_id = index;
    u.request_keyframe = true;
    send_live(shared, u);
    set_toast(shared, "Đổi sang Màn hình Host #" + std::to_string(index + 1));
}

void switch_codec(WindowUserCtx& ctx, bool h264) {
    protocol::LiveConfigUpdate u;
    u.codec = h264 ? 1 : 2;
    u.jpeg_444 = !h264;
    // A decoder cannot carry on from frames of the other codec, so the new stream has to begin
    // with a keyframe.
    u.request_keyframe = true;
    send_live(*ctx.shared, u);
    set_toast(*ctx.shared,
              h264 ? "Chuyển sang Chế độ Gaming H.264" : "Chuyển sang Chế độ Làm việc 4:4:4");
}

void open_shared_folder() {
    // The file manager is the desktop's business: started, never waited for
    // (a detached reaper collects it), and a failure to start is ignored.
    const std::filesystem::path folder = file_share::shared_files_dir();
    if (auto opener = platform::find_program_on_path("xdg-open"))
        (void)platform::spawn_detached(opener->string(), {folder.string()});
}

void switch_pad_type(WindowUserCtx& ctx, const QuickMenuState& s) {
    PadTypeChange change;
    // Type 1 becomes 0 and any other value becomes 1, judged by the snapshot the row text was made
    // from.
    change.new_type = s.pad_emulation == 1 ? 0 : 1;
    std::vector<gamepads::DetectedController> rows;
    if (ctx.pad_poller) rows = ctx.pad_poller->snapshot();
    // With no poller or no pads found the change still names slot 0, so the list is never empty.
    if (rows.empty())
        change.slots.push_back(0);
    else
        for (const auto& row : rows) change.slots.push_back(row.slot);
    // Unlike the hotkey, the keyboard-and-mouse pad's slot keeps its type.
    apply_pad_type_change(ctx, change);
    set_toast(*ctx.shared, pad_type_toast(change.new_type));
}

void toggle_kbm(WindowUserCtx& ctx) {
    // Flips the live setting, not the snapshot, so the toast uses the value that came back.
    const bool now_on = flip_kbm_mapper(*ctx.shared);
    set_toast(*ctx.shared, now_on ? "KBM -> Pad: BẬT" : "KBM -> Pad: TẮT");
}

}  // namespace

std::vector<PopupMenuItem> build_quick_menu(const QuickMenuState& s) {
    std::vector<PopupMenuItem> m;
    auto add = [&](int id, std::string text, bool checked = false) {
        m.push_back({id, std::move(text), checked});
    };
    // Id 0 has no case in act_on_quick_menu_choice and falls to its default.
    auto separator = [&] { m.push_back({0, "", false}); };
    add(101, s.fullscreen ? "Thoát Toàn màn hình (F11)" : "Chuyển sang Toàn màn hình (F11)",
        s.fullscreen);
    // Left out for a single display, which also keeps a count of zero away from the modulo in
    // display_item_text.
    if (s.display_count > 1) add(116, display_item_text(s));
    separator();
    add(102, "Gửi File sang máy chủ... (Ctrl+Alt+Shift+U)");
    add(103, "Mở thư mục VellHarbor_Files");
    separator();
    // The two codec rows carry no check mark, because QuickMenuState does not hold the current
    // codec.
    add(104, "Chế độ Gaming H.264 (Mượt 60fps)");
    add(105, "Chế độ Làm việc 4:4:4 (Nét chữ)");
    separator();
    add(106, s.pad_emulation == 1 ? "Đổi Tay cầm -> Xbox 360 (đang là PS4 DS4)"
                                  : "Đổi Tay cầm -> PS4 DualShock 4 (đang là Xbox 360)");
    add(107, "Nhả / rút tay cầm ảo khỏi máy chủ");
    add(108, "Giả lập Phím+Chuột -> Tay cầm", s.kbm_enabled);
    separator();
    add(109, "Smooth VSync (Mượt FC27)", s.smooth_vsync);
    add(110, "Khóa chuột FPS Raw Input", s.fps_mouse);
    add(115, "Chế độ Nhập vai Immersive (Gửi Win && Alt+Tab · Ctrl+Shift+I)", s.immersive);
    add(111, "Tắt tiếng âm thanh (Mute)", s.audio_muted);
    add(112, "Hiện thanh thông số HUD", s.show_stats);
    add(113, "Xem tất cả phím tắt...");
    separator();
    add(114, "Ngắt kết nối && Đóng (Alt+F4)");
    return m;
}

// The shared values are loaded one after another, not as one atomic group. fps_mouse is already
// false here once relative mode has been left, so show_dorvex_quick_menu puts the earlier value
// back.
QuickMenuState read_quick_menu_state(const WindowUserCtx& ctx) {
    const ViewerShared& shared = *ctx.shared;
    QuickMenuState s;
    s.fullscreen = ctx.fullscreen;
    s.fps_mouse = ctx.fps_mouse;
    s.audio_muted = ctx.audio_muted && ctx.audio_muted->load();
    s.smooth_vsync = relaxed(shared.smooth_vsync);
    s.show_stats = relaxed(shared.show_stats);
    s.immersive = relaxed(shared.immersive);
    s.kbm_enabled = shared.kbm_mapper.with([](const KbmPad& p) { return p.mapper.enabled; });
    s.pad_emulation = relaxed(shared.pad_emulation);
    s.display_count = relaxed(shared.display_count);
    s.display_index = relaxed(shared.display_index);
    return s;
}

// Most on/off rows store the opposite of `s`, so a choice does what its row offered even if the
// value changed while the menu was open. Full screen and the keyboard-and-mouse pad flip the live
// state instead.
void act_on_quick_menu_choice(GlWindow& window, WindowUserCtx& ctx, int id,
                              const QuickMenuState& s) {
    ViewerShared& shared = *ctx.shared;
    switch (id) {
        case 101:
            toggle_fullscreen(window, ctx);
            set_toast(shared, ctx.fullscreen ? "Toàn màn hình: BẬT" : "Chế độ Cửa sổ");
            return;
        case 116:
            next_display(ctx, s);
            return;
        case 102:
            spawn_viewer_file_picker(ctx.shared);
            return;
        case 103:
            open_shared_folder();
            return;
        case 104:
        case 105:
            switch_codec(ctx, id == 104);
            return;
        case 106:
            switch_pad_type(ctx, s);
            return;
        case 107:
            // Makes the transports poll at once instead of at the next 2 ms step.
            shared.force_pad_poll.store(true);
            if (ctx.pad_poller) ctx.pad_poller->reset_slot_claims();
            set_toast(shared, "Đã nhả tay cầm ảo khỏi máy chủ");
            return;
        case 108:
            toggle_kbm(ctx);
            return;
        case 109:
            shared.smooth_vsync.store(!s.smooth_vsync, std::memory_order_relaxed);
            set_toast(shared, !s.smooth_vsync ? "Smooth VSync: BẬT" : "VSync: TẮT (VRR)");
            return;
        case 110:
            // Opening the menu already left relative mode.
            if (s.fps_mouse) {
                set_toast(shared, "FPS Mouse: TẮT");
            } else {
                // Must be set first: sync_relative_clip_state reads it to decide whether to take
                // the pointer.
                ctx.fps_mouse = true;
                sync_relative_clip_state(window, ctx);
                set_toast(shared, "FPS Mouse: BẬT");
            }
            return;
        case 115:
            IMMERSIVE_ACTIVE.store(!s.immersive);
            shared.immersive.store(!s.immersive, std::memory_order_relaxed);
            set_toast(shared, !s.immersive ? "Immersive Mode: BẬT (Gửi Win & Alt+Tab sang Host)"
                                           : "Immersive Mode: TẮT");
            return;
        case 111:
            if (ctx.audio_muted) ctx.audio_muted->store(!s.audio_muted);
            set_toast(shared, !s.audio_muted ? "Âm thanh: Đã tắt" : "Âm thanh: BẬT");
            return;
        case 112:
            shared.show_stats.store(!s.show_stats, std::memory_order_relaxed);
            set_toast(shared, !s.show_stats ? "HUD Thông số: BẬT" : "HUD Thông số: ẨN");
            return;
        case 113:
            spawn_hotkey_cheatsheet_popup();
            return;
        case 114:
            window.post_close();
            return;
        default:
            return;
    }
}

void show_dorvex_quick_menu(GlWindow& window, WindowUserCtx& ctx) {
    // Taken before leave_relative_mode, which clears ctx.fps_mouse. Without it the row would lose
    // its check mark, and choosing it would switch the mode on again instead of off.
    const bool fps_before = ctx.fps_mouse;
    if (ctx.relative_mode()) leave_relative_mode(window, ctx);
    // Comes before the popup takes the keyboard, so the host is not left holding the keys of the
    // shortcut while the menu is open.
    release_all_held_inputs(window, ctx);
    QuickMenuState state = read_quick_menu_state(ctx);
    state.fps_mouse = fps_before;
    const auto items = build_quick_menu(state);
    const auto at = window.pointer_on_screen().value_or(std::pair{0, 0});
    window.raise();
    // The menu's own loop hands the window's other events to the window procedure.
    auto others = [&](const platform::WindowEvent& e) { handle_viewer_event(window, ctx, e); };
    const std::optional<int> chosen = window.run_popup_menu(
        items, at.first, at.second, ctx.shared->frame_event.get(), others, &ctx.shared->stop);
    // The menu held the keyboard; an immersive grab is taken again.
    if (ctx.keyboard_grabbed) {
        // Dropping the grab and its flag together lets sync_keyboard_grab start from an ungrabbed
        // state.
        window.set_keyboard_grab(false);
        ctx.keyboard_grabbed = false;
    }
    sync_keyboard_grab(window, ctx);
    if (chosen) act_on_quick_menu_choice(window, ctx, *chosen, state);
}

}  // namespace vh::client
