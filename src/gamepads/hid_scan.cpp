#include "gamepads/hid_scan.hpp"

#include <algorithm>
#include <cstdio>

#include "gamepads/hid_descriptor.hpp"
#include "platform/hid_hidapi.hpp"
#include "util/unicode.hpp"

namespace vh::gamepads {

namespace {

constexpr KnownPad kDs4{"Sony PS4 DualShock 4 Controller", 1};
constexpr KnownPad kDualSense{"Sony PS5 DualSense Wireless Controller", 2};
constexpr KnownPad kDualSenseEdge{"Sony PS5 DualSense Edge Controller", 2};
constexpr KnownPad kSwitchPro{"Nintendo Switch Pro Controller", 3};

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string fallback_name(uint16_t vid, uint16_t pid) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "HID Gamepad (%04X:%04X)", vid, pid);
    return buf;
}

}  // namespace

const KnownPad* find_known_pad(uint16_t vid, uint16_t pid) {
    if (vid == 0x054C && (pid == 0x05C4 || pid == 0x09CC)) return &kDs4;
    if (vid == 0x054C && pid == 0x0CE6) return &kDualSense;
    if (vid == 0x054C && pid == 0x0DF2) return &kDualSenseEdge;
    if (vid == 0x057E && pid == 0x2009) return &kSwitchPro;
    return nullptr;
}

HidScanResult classify_hid_interfaces(const std::vector<HidInterfaceRecord>& records) {
    HidScanResult out;
    for (const auto& r : records) {
        if (!r.has_caps) continue;
        if (r.usage_page != 1 || (r.usage != 4 && r.usage != 5)) continue;
        const std::string lower = lower_ascii(r.path);
        if (r.xinput_interface || lower.find("ig_") != std::string::npos) {
            // The wired Xbox 360 ids are also what virtual XInput pads present,
            // so those interfaces are not taken for physical pads.
            if (!(r.vid == 0x045E && r.pid == 0x028E)) ++out.xinput_count;
            continue;
        }
        // A node this user may not open would get a reader that fails at once,
        // and its empty table entry would hold a slot for a cycle at every
        // rescan, hiding the same pad's game-controller copy. Left out, the pad
        // is served by the game-controller library alone.
        if (!r.openable) continue;
        HidGamepadHandleInfo info;
        info.path = r.path;
        info.vid = r.vid;
        info.pid = r.pid;
        if (const KnownPad* known = find_known_pad(r.vid, r.pid)) {
            info.name = known->name;
            info.kind = known->kind;
        } else if (r.vid == 0x054C || r.vid == 0x057E) {
            continue;
        } else {
            if (r.button_count < 6 || r.axis_count < 2) continue;
            const std::string product(trim_white_space(utf8_lossy(r.product)));
            info.name = product.empty() ? fallback_name(r.vid, r.pid) : product;
            info.kind = 4;
        }
        info.is_bluetooth =
            r.bluetooth || lower.find("bthenum") != std::string::npos ||
            lower.find("{00001124-0000-1000-8000-00805f9b34fb}") != std::string::npos;
        out.pads.push_back(std::move(info));
    }
    std::sort(out.pads.begin(), out.pads.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
}

HidScanResult scan_hid_bus() {
    std::vector<HidInterfaceRecord> records;
    for (const auto& node : platform::list_hidraw_nodes()) {
        HidInterfaceRecord r;
        r.path = node.path;
        r.vid = node.vid;
        r.pid = node.pid;
        r.product = node.name;
        r.bluetooth = node.bluetooth;
        r.openable = node.accessible;
        if (node.report_descriptor) {
            const auto desc = parse_hid_report_descriptor(*node.report_descriptor);
            // hidraw shows all collections of a device on one node; the pad's own
            // collection is the one that counts, wherever it stands.
            std::optional<HidReportLayout> layout = desc.gamepad_layout();
            if (!layout && !desc.collections.empty()) layout = desc.layout_of(0);
            if (layout) {
                r.has_caps = true;
                r.usage_page = layout->usage_page;
                r.usage = layout->usage;
                r.button_count = layout->count_buttons();
                r.axis_count = layout->count_axes();
            }
        }
        // Microsoft pads on hidraw are Xbox pads over Bluetooth, which the game
        // controller library already serves as XInput pads.
        r.xinput_interface = node.vid == 0x045E;
        records.push_back(std::move(r));
    }
    // Wired Xbox pads are not HID devices on Linux: their USB interfaces bound to
    // the xpad driver are what the "ig_" interfaces are elsewhere.
    for (const auto& x : platform::list_xpad_interfaces()) {
        HidInterfaceRecord r;
        r.path = "xpad:" + x.name;
        r.vid = x.vid;
        r.pid = x.pid;
        r.has_caps = true;
        r.usage_page = 1;
        r.usage = 5;
        r.xinput_interface = true;
        records.push_back(std::move(r));
    }
    return classify_hid_interfaces(records);
}

}  // namespace vh::gamepads
