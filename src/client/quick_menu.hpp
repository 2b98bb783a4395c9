#pragma once
// The quick menu (Ctrl+Alt+Shift+N): a popup at the pointer with the
// viewer's switches, their check marks, and its actions, each confirmed by a
// toast. Modal on the window thread: the present loop waits while it is open.

#include <string>
#include <vector>

#include "client/window_user_ctx.hpp"

namespace vh::client {

// What the menu shows, read when it is built; its actions use the same values.
struct QuickMenuState {
    bool fullscreen = false;
    bool fps_mouse = false;  // as it was before the menu left relative mode
    bool audio_muted = false;
    bool smooth_vsync = true;
    bool show_stats = true;
    bool immersive = false;
    bool kbm_enabled = false;
    uint32_t pad_emulation = 0;
    uint32_t display_count = 1;
    uint32_t display_index = 0;
};

// The rows in order, ids 101 to 116, separators as id 0.
std::vector<platform::PopupMenuItem> build_quick_menu(const QuickMenuState& state);

// Acts on a chosen id (0: nothing).
void act_on_quick_menu_choice(platform::GlWindow& window, WindowUserCtx& ctx, int id,
                              const QuickMenuState& state);

QuickMenuState read_quick_menu_state(const WindowUserCtx& ctx);

// Leaves relative mode, releases everything held, shows the menu and acts on
// the choice; returns when the menu is closed.
void show_dorvex_quick_menu(platform::GlWindow& window, WindowUserCtx& ctx);

}  // namespace vh::client
