#pragma once
// The one table between Windows virtual-key codes, their set-1 scan codes, X
// keysyms, Linux input (evdev) key codes and SDL scancodes. The host resolves
// a viewer's virtual key to an X keycode through it; the viewer maps the keys
// SDL reports back to virtual keys and scan codes through the same rows.
//
// Pure data: no display is needed to use it. X keycodes themselves depend on
// the server's keymap, so the injector turns the keysym into a keycode on its
// own connection.

#include <cstdint>
#include <span>

namespace vh::platform {

struct KeyRow {
    uint16_t vk;       // Windows virtual-key code
    uint16_t scan_ex;  // set-1 scan code; high byte 0xE0 (extended) or 0xE1 (Pause), else 0
    uint32_t keysym;   // X keysym
    uint16_t evdev;    // Linux KEY_* code (X keycode minus 8 on evdev servers)
    // SDL scancode (the USB HID usage SDL numbers keys by); 0 on the rows of
    // the generic modifiers and of Clear, whose keys have rows of their own.
    uint16_t sdl_scancode;
    const char* name;
};

std::span<const KeyRow> all_key_rows();

// The row for a virtual key. Where two physical keys share one virtual key
// (Return and keypad Enter), `extended` picks the one whose scan code carries
// the 0xE0 prefix; otherwise the flag is ignored. Null for unknown keys.
const KeyRow* find_key_by_vk(uint16_t vk, bool extended = false);

// The row for a scan code; the side-specific virtual keys (0xA0 to 0xA5) win
// over the generic ones. Null when unknown.
const KeyRow* find_key_by_scan(uint16_t scan, bool extended);

const KeyRow* find_key_by_keysym(uint32_t keysym);
const KeyRow* find_key_by_evdev(uint16_t evdev);
// Null for 0 and for keys the table does not know.
const KeyRow* find_key_by_sdl_scancode(uint16_t scancode);

// The scan code a virtual key makes, prefix in the high byte, or 0 for an
// unknown key: what the injection logic asks when a viewer sent scan code 0.
uint16_t scan_code_for_vk(uint16_t vk);

}  // namespace vh::platform
