#pragma once
// Finding the raw HID pads: which HID interfaces are listed as pads, which are
// the HID side of XInput pads, and the scan of the machine's HID bus.

#include <cstdint>
#include <string>
#include <vector>

namespace vh::gamepads {

struct HidGamepadHandleInfo {
    std::string path;
    std::string name;
    uint16_t vid = 0;
    uint16_t pid = 0;
    bool is_bluetooth = false;
    uint8_t kind = 0;  // device_kind: 1 DualShock 4, 2 DualSense, 3 Switch Pro, 4 generic

    bool operator==(const HidGamepadHandleInfo&) const = default;
};

// What the scan learned of one HID interface before deciding about it.
struct HidInterfaceRecord {
    std::string path;
    uint16_t vid = 0;
    uint16_t pid = 0;
    bool has_caps = false;  // its report descriptor could be read and parsed
    uint16_t usage_page = 0;
    uint16_t usage = 0;
    uint32_t button_count = 0;
    uint32_t axis_count = 0;
    std::string product;  // may be empty
    bool bluetooth = false;
    // Its node can be opened for reading and writing by this process.
    bool openable = true;
    // The interface belongs to an XInput pad (on Linux: bound to the kernel's Xbox
    // pad driver); a path holding "ig_" says the same.
    bool xinput_interface = false;
};

struct HidScanResult {
    std::vector<HidGamepadHandleInfo> pads;  // sorted by path, byte-wise
    uint32_t xinput_count = 0;               // physical XInput interfaces
};

// Known pads: name and kind by ids, or none.
struct KnownPad {
    const char* name;
    uint8_t kind;
};
const KnownPad* find_known_pad(uint16_t vid, uint16_t pid);

// Applies the listing rules to the records, in any order.
HidScanResult classify_hid_interfaces(const std::vector<HidInterfaceRecord>& records);

// Scans the machine: hidraw nodes and XInput interfaces.
HidScanResult scan_hid_bus();

}  // namespace vh::gamepads
