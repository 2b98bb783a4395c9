#pragma once
// Raw HID devices on Linux: hidraw nodes found through sysfs (ids, bus, name,
// report descriptor), opened and read and written through hidapi's hidraw
// back-end, and the USB interfaces that the kernel's Xbox pad driver owns.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vh::platform {

// One hidraw node as sysfs describes it.
struct HidrawNode {
    std::string path;  // /dev/hidrawN
    uint16_t vid = 0;
    uint16_t pid = 0;
    bool bluetooth = false;  // HID bus 0005 in the device's uevent
    std::string name;        // HID_NAME of the uevent, as the kernel has it
    // This process may open the node for reading and writing (its readers and
    // rumble need both).
    bool accessible = false;
    std::optional<std::vector<uint8_t>> report_descriptor;
};

// Every hidraw node under <sysfs_root>/class/hidraw. Nodes whose uevent cannot be
// read or parsed are left out; nothing is opened.
std::vector<HidrawNode> list_hidraw_nodes(const std::filesystem::path& sysfs_root = "/sys");

// The report descriptor of one hidraw node (/dev/hidrawN), from sysfs.
std::optional<std::vector<uint8_t>> read_hidraw_descriptor(
    const std::string& device_path, const std::filesystem::path& sysfs_root = "/sys");

// USB interfaces bound to the kernel's xpad driver, with their device's ids.
struct XpadInterface {
    std::string name;  // e.g. 1-2:1.0
    uint16_t vid = 0;
    uint16_t pid = 0;
};
std::vector<XpadInterface> list_xpad_interfaces(const std::filesystem::path& sysfs_root = "/sys");

// Parses "HID_ID=0005:0000054C:000009CC" style lines of a hidraw uevent.
struct HidUevent {
    uint16_t bus = 0;
    uint16_t vid = 0;
    uint16_t pid = 0;
    std::string name;
};
std::optional<HidUevent> parse_hid_uevent(std::string_view text);

// An open HID device. The one small interface of this layer, so the pad readers
// and the rumble sender can run against a test device where no pad exists.
class HidDevice {
  public:
    virtual ~HidDevice() = default;
    // Bytes read (> 0), 0 when nothing came within the time-out, < 0 on failure.
    // Numbered reports start with their id; unnumbered ones with their data.
    virtual int read(std::span<uint8_t> buffer, int timeout_ms) = 0;
    // Writes one output report (byte 0 is the report id, 0 for unnumbered).
    virtual bool write(std::span<const uint8_t> report) = 0;
    // Reads a feature report into the buffer, whose byte 0 holds the report id.
    virtual bool get_feature_report(std::span<uint8_t> buffer) = 0;
};

// Opens a hidraw node for reading and writing through hidapi; null when it
// cannot be opened.
std::unique_ptr<HidDevice> open_hid_device(const std::string& path);

}  // namespace vh::platform
