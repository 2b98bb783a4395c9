/*
 * Turns sysfs text into lists of devices and wraps one opened hidapi handle as a `HidDevice`. Both
 * listing functions walk a directory under the given sysfs root, skip an entry whose ids don't
 * parse, and return an empty list when the directory can't be opened. Listing needs no hidapi
 * call; only opening a path does, and that starts the library first. The descriptor lookup goes
 * straight from a device path to its sysfs file, so it works without a prior listing.
 */
#include "platform/hid_hidapi.hpp"

#include "util/file_read.hpp"

#include <fcntl.h>
#include <hidapi.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <iterator>
#include <mutex>
#include <system_error>

namespace vh::platform {

namespace fs = std::filesystem;

namespace {

// Device descriptors are at most 4 KiB by the HID rules; a larger file is not one.
constexpr std::uintmax_t kMaxDescriptorBytes = 4096;
constexpr std::uintmax_t kMaxTextFileBytes = 16384;

// Trailing newlines and spaces are dropped because sysfs values end in a newline. The whole
// remainder must be hex digits: "054c\n" gives 0x054C, while "0x54" fails because parsing stops at
// the x.
std::optional<uint32_t> parse_hex(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    // Eight hex digits are the most that fit in 32 bits.
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// `call_once` makes concurrent first opens wait until the one initialisation has finished.
void ensure_hidapi() {
    static std::once_flag once;
    std::call_once(once, [] { hid_init(); });
}

struct HidapiCloser {
    void operator()(hid_device* d) const { hid_close(d); }
};

// Sole owner of the handle, which is closed when this object is destroyed.
class HidapiDevice final : public HidDevice {
  public:
    explicit HidapiDevice(hid_device* d) : dev_(d) {}
    int read(std::span<uint8_t> buffer, int timeout_ms) override {
        return hid_read_timeout(dev_.get(), buffer.data(), buffer.size(), timeout_ms);
    }
    bool write(std::span<const uint8_t> report) override {
        // Any non-negative count is success; the count itself is not passed on.
        return hid_write(dev_.get(), report.data(), report.size()) >= 0;
    }
    bool get_feature_report(std::span<uint8_t> buffer) override {
        return hid_get_feature_report(dev_.get(), buffer.data(), buffer.size()) >= 0;
    }

  private:
    std::unique_ptr<hid_device, HidapiCloser> dev_;
};

}  // namespace

std::optional<HidUevent> parse_hid_uevent(std::string_view text) {
    // Lines may come in any order, and a repeated key overwrites the earlier value. The id line is
    // required, the name is not.
    HidUevent out;
    bool have_id = false;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (line.starts_with("HID_ID=")) {
            line.remove_prefix(7);
            // For "0005:0000054C:000009CC" the colons are at 4 and 13, so the vendor is the 8
            // characters from 5 and the product starts at 14.
            const size_t a = line.find(':');
            const size_t b = line.find(':', a == std::string_view::npos ? a : a + 1);
            if (a == std::string_view::npos || b == std::string_view::npos) return std::nullopt;
            auto bus = parse_hex(line.substr(0, a));
            auto vid = parse_hex(line.substr(a + 1, b - a - 1));
            auto pid = parse_hex(line.substr(b + 1));
            // The ids are written wider than 16 bits, so the range is checked before the casts
            // below could cut them down.
            if (!bus || !vid || !pid || *bus > 0xFFFF || *vid > 0xFFFF || *pid > 0xFFFF) {
                return std::nullopt;
            }
            out.bus = static_cast<uint16_t>(*bus);
            out.vid = static_cast<uint16_t>(*vid);
            out.pid = static_cast<uint16_t>(*pid);
            have_id = true;
        } else if (line.starts_with("HID_NAME=")) {
            out.name = std::string(line.substr(9));
        }
    }
    if (!have_id) return std::nullopt;
    return out;
}

std::vector<HidrawNode> list_hidraw_nodes(const fs::path& sysfs_root) {
    std::vector<HidrawNode> nodes;
    std::error_code ec;
    fs::directory_iterator it(sysfs_root / "class" / "hidraw", ec);
    if (ec) return nodes;
    for (const auto& entry : it) {
        const std::string node = entry.path().filename().string();
        if (!node.starts_with("hidraw")) continue;
        auto uevent = vh::read_file_bounded(entry.path() / "device" / "uevent", kMaxTextFileBytes);
        if (!uevent) continue;
        auto parsed = parse_hid_uevent(*uevent);
        if (!parsed) continue;
        HidrawNode n;
        n.path = "/dev/" + node;
        n.vid = parsed->vid;
        n.pid = parsed->pid;
        n.bluetooth = parsed->bus == 0x0005;
        n.name = parsed->name;
        // Tests permissions at listing time only, so a later open can still fail.
        n.accessible = ::access(n.path.c_str(), R_OK | W_OK) == 0;
        // A node without a readable descriptor is still listed, with the field left empty.
        if (auto d = vh::read_file_bounded(entry.path() / "device" / "report_descriptor",
                                           kMaxDescriptorBytes)) {
            n.report_descriptor = std::vector<uint8_t>(d->begin(), d->end());
        }
        nodes.push_back(std::move(n));
    }
    return nodes;
}

std::optional<std::vector<uint8_t>> read_hidraw_descriptor(const std::string& device_path,
                                                           const fs::path& sysfs_root) {
    // Only the last path component is used, so "/dev/hidraw3" looks up "hidraw3"; a link with
    // another name is refused, not followed.
    const std::string node = fs::path(device_path).filename().string();
    if (!node.starts_with("hidraw")) return std::nullopt;
    auto d = vh::read_file_bounded(
        sysfs_root / "class" / "hidraw" / node / "device" / "report_descriptor",
        kMaxDescriptorBytes);
    if (!d) return std::nullopt;
    return std::vector<uint8_t>(d->begin(), d->end());
}

std::vector<XpadInterface> list_xpad_interfaces(const fs::path& sysfs_root) {
    std::vector<XpadInterface> out;
    std::error_code ec;
    fs::directory_iterator it(sysfs_root / "bus" / "usb" / "drivers" / "xpad", ec);
    if (ec) return out;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // Interfaces are named bus-port:config.interface; the rest are driver files.
        if (name.find(':') == std::string::npos) continue;
        // The driver directory holds links. Resolving 1-2:1.0 leads to the interface's real
        // directory, whose parent is the USB device that carries the id files.
        const fs::path device = fs::canonical(entry.path(), ec).parent_path();
        if (ec) continue;
        auto vid = vh::read_file_bounded(device / "idVendor", 64);
        auto pid = vh::read_file_bounded(device / "idProduct", 64);
        auto v = vid ? parse_hex(*vid) : std::nullopt;
        auto p = pid ? parse_hex(*pid) : std::nullopt;
        if (!v || !p || *v > 0xFFFF || *p > 0xFFFF) continue;
        out.push_back({name, static_cast<uint16_t>(*v), static_cast<uint16_t>(*p)});
    }
    return out;
}

std::unique_ptr<HidDevice> open_hid_device(const std::string& path) {
    ensure_hidapi();
    hid_device* d = hid_open_path(path.c_str());
    if (d == nullptr) return nullptr;
    return std::make_unique<HidapiDevice>(d);
}

}  // namespace vh::platform
