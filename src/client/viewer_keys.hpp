#pragma once
// Keys as the host expects them: the Windows key message a local key makes
// (virtual-key code, set-1 scan code, extended flag), the side-specific code
// the viewer sends for it, and the keys the immersive capture takes.

#include <cstdint>
#include <optional>

namespace vh::client {

inline constexpr uint16_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12;
inline constexpr uint16_t kVkLShift = 0xA0, kVkRShift = 0xA1, kVkLControl = 0xA2,
                          kVkRControl = 0xA3, kVkLMenu = 0xA4, kVkRMenu = 0xA5;
inline constexpr uint16_t kVkF4 = 0x73, kVkF11 = 0x7A;
inline constexpr uint16_t kScanF4 = 0x3E;
inline constexpr uint16_t kVkLWin = 0x5B, kVkRWin = 0x5C, kVkTab = 0x09, kVkEscape = 0x1B;

// What a key-down or key-up message carries.
struct KeyMessage {
    uint16_t vk = 0;  // generic 0x10, 0x11, 0x12 for Shift, Ctrl and Alt
    uint16_t scan = 0;
    bool extended = false;
    bool operator==(const KeyMessage&) const = default;
};

// The message for an SDL scancode, or none for a key the table lacks. With
// Num Lock off the keypad's digits and decimal point are the navigation keys
// they are printed with (unprefixed scan codes, as Windows reports them).
std::optional<KeyMessage> key_message_for_scancode(uint16_t sdl_scancode, bool num_lock);

// The key actually sent: left or right Shift by the scan code (never
// extended), left or right Ctrl and Alt by the extended flag.
struct SentKey {
    uint16_t vk = 0;
    bool extended = false;
    bool operator==(const SentKey&) const = default;
};
SentKey sent_key_for(const KeyMessage& message);

// Whether the immersive capture takes this key (a virtual-key code as a
// system keyboard hook sees it) with these modifiers held.
bool immersive_captures(uint16_t vk, bool ctrl, bool alt, bool shift);

}  // namespace vh::client
