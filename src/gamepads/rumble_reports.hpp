#pragma once
// Rumble output reports of the Sony pads and the Bluetooth rate limit.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vh::gamepads {

// CRC-32 of IEEE 802.3 (zlib's and PNG's): reflected, all-ones start, inverted.
uint32_t crc32_ieee(std::span<const uint8_t> bytes, uint32_t crc = 0);

std::vector<uint8_t> ds4_usb_rumble_report(uint8_t large, uint8_t small);        // 32 bytes
std::vector<uint8_t> dualsense_usb_rumble_report(uint8_t large, uint8_t small);  // 48 bytes
// 78 bytes, bytes 74..77 the CRC of 0xA2 followed by bytes 0..73.
std::vector<uint8_t> ds4_bluetooth_rumble_report(uint8_t large, uint8_t small);
std::vector<uint8_t> dualsense_bluetooth_rumble_report(uint8_t large, uint8_t small);

// The report for a pad kind and link, or none for pads that are not rumbled.
std::optional<std::vector<uint8_t>> hid_rumble_report(uint8_t pad_kind, bool bluetooth,
                                                      uint8_t large, uint8_t small);

// At most one Bluetooth rumble report per slot every 18 ms; stops always pass.
struct BluetoothRumbleThrottle {
    std::array<std::optional<std::chrono::steady_clock::time_point>, 4> last_sent;

    bool may_send(uint8_t slot, uint8_t large, uint8_t small,
                  std::chrono::steady_clock::time_point now) const;
    void sent(uint8_t slot, std::chrono::steady_clock::time_point now) {
        last_sent[slot & 3] = now;
    }
};

}  // namespace vh::gamepads
