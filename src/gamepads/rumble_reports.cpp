#include "gamepads/rumble_reports.hpp"

namespace vh::gamepads {

namespace {

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto kCrcTable = make_crc_table();

void seal_bluetooth(std::vector<uint8_t>& r) {
    // The CRC covers the Bluetooth HID transaction header (0xA2, DATA|OUTPUT),
    // which the host stack sends but the report itself does not hold.
    const uint8_t header = 0xA2;
    uint32_t crc = crc32_ieee(std::span(&header, 1));
    crc = crc32_ieee(std::span(r.data(), 74), crc);
    for (int i = 0; i < 4; ++i) r[74 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

}  // namespace

uint32_t crc32_ieee(std::span<const uint8_t> bytes, uint32_t crc) {
    crc = ~crc;
    for (uint8_t b : bytes) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::vector<uint8_t> ds4_usb_rumble_report(uint8_t large, uint8_t small) {
    std::vector<uint8_t> r(32, 0);
    r[0] = 0x05;
    r[1] = 0x01;
    r[4] = small;
    r[5] = large;
    return r;
}

std::vector<uint8_t> dualsense_usb_rumble_report(uint8_t large, uint8_t small) {
    std::vector<uint8_t> r(48, 0);
    r[0] = 0x02;
    r[1] = 0x03;
    r[3] = small;
    r[4] = large;
    return r;
}

std::vector<uint8_t> ds4_bluetooth_rumble_report(uint8_t large, uint8_t small) {
    std::vector<uint8_t> r(78, 0);
    r[0] = 0x11;
    r[1] = 0xC0;
    r[3] = 0x01;
    r[6] = small;
    r[7] = large;
    seal_bluetooth(r);
    return r;
}

std::vector<uint8_t> dualsense_bluetooth_rumble_report(uint8_t large, uint8_t small) {
    std::vector<uint8_t> r(78, 0);
    r[0] = 0x31;
    r[1] = 0x02;
    r[2] = 0x03;
    r[4] = small;
    r[5] = large;
    seal_bluetooth(r);
    return r;
}

std::optional<std::vector<uint8_t>> hid_rumble_report(uint8_t kind, bool bluetooth, uint8_t large,
                                                      uint8_t small) {
    if (kind == 1)
        return bluetooth ? ds4_bluetooth_rumble_report(large, small)
                         : ds4_usb_rumble_report(large, small);
    if (kind == 2) {
        return bluetooth ? dualsense_bluetooth_rumble_report(large, small)
                         : dualsense_usb_rumble_report(large, small);
    }
    return std::nullopt;
}

bool BluetoothRumbleThrottle::may_send(uint8_t slot, uint8_t large, uint8_t small,
                                       std::chrono::steady_clock::time_point now) const {
    if (large == 0 && small == 0) return true;
    const auto& last = last_sent[slot & 3];
    if (!last) return true;
    // A clock that seems to run backwards counts as "not yet".
    return now >= *last && now - *last >= std::chrono::milliseconds(18);
}

}  // namespace vh::gamepads
