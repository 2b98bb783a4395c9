#include "platform/keymap_x11.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace vh::platform {
namespace {

// US-layout meanings; a virtual key names the key a viewer pressed, so the
// host's own layout decides the character it produces.
constexpr KeyRow kRows[] = {
    {0xA0, 0x002A, XK_Shift_L, 42, 225, "LeftShift"},
    {0xA1, 0x0036, XK_Shift_R, 54, 229, "RightShift"},
    {0xA2, 0x001D, XK_Control_L, 29, 224, "LeftCtrl"},
    {0xA3, 0xE01D, XK_Control_R, 97, 228, "RightCtrl"},
    {0xA4, 0x0038, XK_Alt_L, 56, 226, "LeftAlt"},
    {0xA5, 0xE038, XK_Alt_R, 100, 230, "RightAlt"},
    {0x5B, 0xE05B, XK_Super_L, 125, 227, "LeftWindows"},
    {0x5C, 0xE05C, XK_Super_R, 126, 231, "RightWindows"},
    {0x5D, 0xE05D, XK_Menu, 127, 101, "Apps"},
    {0x10, 0x002A, XK_Shift_L, 42, 0, "Shift"},
    {0x11, 0x001D, XK_Control_L, 29, 0, "Ctrl"},
    {0x11, 0xE01D, XK_Control_R, 97, 0, "Ctrl"},
    {0x12, 0x0038, XK_Alt_L, 56, 0, "Alt"},
    {0x12, 0xE038, XK_Alt_R, 100, 0, "Alt"},
    {0x08, 0x000E, XK_BackSpace, 14, 42, "Backspace"},
    {0x09, 0x000F, XK_Tab, 15, 43, "Tab"},
    {0x0D, 0x001C, XK_Return, 28, 40, "Enter"},
    {0x0D, 0xE01C, XK_KP_Enter, 96, 88, "NumpadEnter"},
    {0x13, 0xE11D, XK_Pause, 119, 72, "Pause"},
    {0x14, 0x003A, XK_Caps_Lock, 58, 57, "CapsLock"},
    {0x1B, 0x0001, XK_Escape, 1, 41, "Escape"},
    {0x20, 0x0039, XK_space, 57, 44, "Space"},
    {0x21, 0xE049, XK_Prior, 104, 75, "PageUp"},
    {0x22, 0xE051, XK_Next, 109, 78, "PageDown"},
    {0x23, 0xE04F, XK_End, 107, 77, "End"},
    {0x24, 0xE047, XK_Home, 102, 74, "Home"},
    {0x25, 0xE04B, XK_Left, 105, 80, "Left"},
    {0x26, 0xE048, XK_Up, 103, 82, "Up"},
    {0x27, 0xE04D, XK_Right, 106, 79, "Right"},
    {0x28, 0xE050, XK_Down, 108, 81, "Down"},
    {0x2C, 0xE037, XK_Print, 99, 70, "PrintScreen"},
    {0x2D, 0xE052, XK_Insert, 110, 73, "Insert"},
    {0x2E, 0xE053, XK_Delete, 111, 76, "Delete"},
    {0x30, 0x000B, XK_0, 11, 39, "Digit0"},
    {0x31, 0x0002, XK_1, 2, 30, "Digit1"},
    {0x32, 0x0003, XK_2, 3, 31, "Digit2"},
    {0x33, 0x0004, XK_3, 4, 32, "Digit3"},
    {0x34, 0x0005, XK_4, 5, 33, "Digit4"},
    {0x35, 0x0006, XK_5, 6, 34, "Digit5"},
    {0x36, 0x0007, XK_6, 7, 35, "Digit6"},
    {0x37, 0x0008, XK_7, 8, 36, "Digit7"},
    {0x38, 0x0009, XK_8, 9, 37, "Digit8"},
    {0x39, 0x000A, XK_9, 10, 38, "Digit9"},
    {0x41, 0x001E, XK_a, 30, 4, "A"},
    {0x42, 0x0030, XK_b, 48, 5, "B"},
    {0x43, 0x002E, XK_c, 46, 6, "C"},
    {0x44, 0x0020, XK_d, 32, 7, "D"},
    {0x45, 0x0012, XK_e, 18, 8, "E"},
    {0x46, 0x0021, XK_f, 33, 9, "F"},
    {0x47, 0x0022, XK_g, 34, 10, "G"},
    {0x48, 0x0023, XK_h, 35, 11, "H"},
    {0x49, 0x0017, XK_i, 23, 12, "I"},
    {0x4A, 0x0024, XK_j, 36, 13, "J"},
    {0x4B, 0x0025, XK_k, 37, 14, "K"},
    {0x4C, 0x0026, XK_l, 38, 15, "L"},
    {0x4D, 0x0032, XK_m, 50, 16, "M"},
    {0x4E, 0x0031, XK_n, 49, 17, "N"},
    {0x4F, 0x0018, XK_o, 24, 18, "O"},
    {0x50, 0x0019, XK_p, 25, 19, "P"},
    {0x51, 0x0010, XK_q, 16, 20, "Q"},
    {0x52, 0x0013, XK_r, 19, 21, "R"},
    {0x53, 0x001F, XK_s, 31, 22, "S"},
    {0x54, 0x0014, XK_t, 20, 23, "T"},
    {0x55, 0x0016, XK_u, 22, 24, "U"},
    {0x56, 0x002F, XK_v, 47, 25, "V"},
    {0x57, 0x0011, XK_w, 17, 26, "W"},
    {0x58, 0x002D, XK_x, 45, 27, "X"},
    {0x59, 0x0015, XK_y, 21, 28, "Y"},
    {0x5A, 0x002C, XK_z, 44, 29, "Z"},
    {0x5F, 0xE05F, XF86XK_Sleep, 142, 282, "Sleep"},
    {0x60, 0x0052, XK_KP_0, 82, 98, "Numpad0"},
    {0x61, 0x004F, XK_KP_1, 79, 89, "Numpad1"},
    {0x62, 0x0050, XK_KP_2, 80, 90, "Numpad2"},
    {0x63, 0x0051, XK_KP_3, 81, 91, "Numpad3"},
    {0x64, 0x004B, XK_KP_4, 75, 92, "Numpad4"},
    {0x65, 0x004C, XK_KP_5, 76, 93, "Numpad5"},
    {0x66, 0x004D, XK_KP_6, 77, 94, "Numpad6"},
    {0x67, 0x0047, XK_KP_7, 71, 95, "Numpad7"},
    {0x68, 0x0048, XK_KP_8, 72, 96, "Numpad8"},
    {0x69, 0x0049, XK_KP_9, 73, 97, "Numpad9"},
    {0x6A, 0x0037, XK_KP_Multiply, 55, 85, "NumpadMultiply"},
    // Numpad 5 without Num Lock: the same key, so reverse lookups give Numpad5.
    {0x0C, 0x004C, XK_KP_Begin, 76, 0, "Clear"},
    {0x6B, 0x004E, XK_KP_Add, 78, 87, "NumpadAdd"},
    {0x6C, 0x007E, XK_KP_Separator, 121, 133, "NumpadSeparator"},
    {0x6D, 0x004A, XK_KP_Subtract, 74, 86, "NumpadSubtract"},
    {0x6E, 0x0053, XK_KP_Decimal, 83, 99, "NumpadDecimal"},
    {0x6F, 0xE035, XK_KP_Divide, 98, 84, "NumpadDivide"},
    {0x70, 0x003B, XK_F1, 59, 58, "F1"},
    {0x71, 0x003C, XK_F2, 60, 59, "F2"},
    {0x72, 0x003D, XK_F3, 61, 60, "F3"},
    {0x73, 0x003E, XK_F4, 62, 61, "F4"},
    {0x74, 0x003F, XK_F5, 63, 62, "F5"},
    {0x75, 0x0040, XK_F6, 64, 63, "F6"},
    {0x76, 0x0041, XK_F7, 65, 64, "F7"},
    {0x77, 0x0042, XK_F8, 66, 65, "F8"},
    {0x78, 0x0043, XK_F9, 67, 66, "F9"},
    {0x79, 0x0044, XK_F10, 68, 67, "F10"},
    {0x7A, 0x0057, XK_F11, 87, 68, "F11"},
    {0x7B, 0x0058, XK_F12, 88, 69, "F12"},
    {0x7C, 0x0064, XK_F13, 183, 104, "F13"},
    {0x7D, 0x0065, XK_F14, 184, 105, "F14"},
    {0x7E, 0x0066, XK_F15, 185, 106, "F15"},
    {0x7F, 0x0067, XK_F16, 186, 107, "F16"},
    {0x80, 0x0068, XK_F17, 187, 108, "F17"},
    {0x81, 0x0069, XK_F18, 188, 109, "F18"},
    {0x82, 0x006A, XK_F19, 189, 110, "F19"},
    {0x83, 0x006B, XK_F20, 190, 111, "F20"},
    {0x84, 0x006C, XK_F21, 191, 112, "F21"},
    {0x85, 0x006D, XK_F22, 192, 113, "F22"},
    {0x86, 0x006E, XK_F23, 193, 114, "F23"},
    {0x87, 0x0076, XK_F24, 194, 115, "F24"},
    {0x90, 0xE045, XK_Num_Lock, 69, 83, "NumLock"},
    {0x91, 0x0046, XK_Scroll_Lock, 70, 71, "ScrollLock"},
    {0xA6, 0xE06A, XF86XK_Back, 158, 270, "BrowserBack"},
    {0xA7, 0xE069, XF86XK_Forward, 159, 271, "BrowserForward"},
    {0xA8, 0xE067, XF86XK_Refresh, 173, 273, "BrowserRefresh"},
    {0xA9, 0xE068, XF86XK_Stop, 128, 272, "BrowserStop"},
    {0xAA, 0xE065, XF86XK_Search, 217, 268, "BrowserSearch"},
    {0xAB, 0xE066, XF86XK_Favorites, 156, 274, "BrowserFavorites"},
    {0xAC, 0xE032, XF86XK_HomePage, 172, 269, "BrowserHome"},
    {0xAD, 0xE020, XF86XK_AudioMute, 113, 127, "VolumeMute"},
    {0xAE, 0xE02E, XF86XK_AudioLowerVolume, 114, 129, "VolumeDown"},
    {0xAF, 0xE030, XF86XK_AudioRaiseVolume, 115, 128, "VolumeUp"},
    {0xB0, 0xE019, XF86XK_AudioNext, 163, 258, "MediaNext"},
    {0xB1, 0xE010, XF86XK_AudioPrev, 165, 259, "MediaPrevious"},
    {0xB2, 0xE024, XF86XK_AudioStop, 166, 260, "MediaStop"},
    {0xB3, 0xE022, XF86XK_AudioPlay, 164, 261, "MediaPlayPause"},
    {0xB4, 0xE06C, XF86XK_Mail, 155, 265, "LaunchMail"},
    {0xBA, 0x0027, XK_semicolon, 39, 51, "Semicolon"},
    {0xBB, 0x000D, XK_equal, 13, 46, "Equal"},
    {0xBC, 0x0033, XK_comma, 51, 54, "Comma"},
    {0xBD, 0x000C, XK_minus, 12, 45, "Minus"},
    {0xBE, 0x0034, XK_period, 52, 55, "Period"},
    {0xBF, 0x0035, XK_slash, 53, 56, "Slash"},
    {0xC0, 0x0029, XK_grave, 41, 53, "Backquote"},
    {0xDB, 0x001A, XK_bracketleft, 26, 47, "BracketLeft"},
    {0xDC, 0x002B, XK_backslash, 43, 49, "Backslash"},
    {0xDD, 0x001B, XK_bracketright, 27, 48, "BracketRight"},
    {0xDE, 0x0028, XK_apostrophe, 40, 52, "Quote"},
    {0xE2, 0x0056, XK_less, 86, 100, "IntlBackslash"},
};

}  // namespace

std::span<const KeyRow> all_key_rows() {
    return kRows;
}

const KeyRow* find_key_by_vk(uint16_t vk, bool extended) {
    const KeyRow* first = nullptr;
    for (const KeyRow& row : kRows) {
        if (row.vk != vk) continue;
        if (((row.scan_ex >> 8) == 0xE0) == extended) return &row;
        if (!first) first = &row;
    }
    return first;
}

const KeyRow* find_key_by_scan(uint16_t scan, bool extended) {
    const uint16_t wanted = static_cast<uint16_t>((scan & 0xFF) | (extended ? 0xE000 : 0));
    for (const KeyRow& row : kRows) {
        if (row.scan_ex == wanted) return &row;
    }
    return nullptr;
}

const KeyRow* find_key_by_keysym(uint32_t keysym) {
    for (const KeyRow& row : kRows) {
        if (row.keysym == keysym) return &row;
    }
    return nullptr;
}

const KeyRow* find_key_by_evdev(uint16_t evdev) {
    for (const KeyRow& row : kRows) {
        if (row.evdev == evdev) return &row;
    }
    return nullptr;
}

const KeyRow* find_key_by_sdl_scancode(uint16_t scancode) {
    if (scancode == 0) return nullptr;
    for (const KeyRow& row : kRows) {
        if (row.sdl_scancode == scancode) return &row;
    }
    return nullptr;
}

uint16_t scan_code_for_vk(uint16_t vk) {
    const KeyRow* row = find_key_by_vk(vk);
    return row ? row->scan_ex : 0;
}

}  // namespace vh::platform
