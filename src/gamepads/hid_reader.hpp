#pragma once
// The shared raw HID table and the reader thread that owns one raw HID pad.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gamepads/gamepad_state.hpp"
#include "gamepads/hid_scan.hpp"
#include "gamepads/pad_metrics.hpp"
#include "platform/hid_hidapi.hpp"

namespace vh::gamepads {

struct HidReaderFlags;

struct HidTableEntry {
    HidGamepadHandleInfo info;
    // The reader that owns the entry: a reader that outlives its replacement
    // (stopped while blocked in a read) must not touch the new reader's entry.
    const HidReaderFlags* owner = nullptr;
    DeviceMetrics metrics;
    UniversalGamepadState state;
    std::optional<uint8_t> battery;
};

// One per poller, with its own lock: device path to the reader's latest state.
struct HidPadTable {
    std::mutex mutex;
    std::map<std::string, HidTableEntry> entries;
};

// The two flags between the poller and one reader.
struct HidReaderFlags {
    std::atomic<bool> stop{false};      // set by the poller
    std::atomic<bool> finished{false};  // set by the reader when it ends
};

// What the reader needs of the machine, so its loop runs against a test device.
struct HidReaderIo {
    std::function<std::unique_ptr<platform::HidDevice>(const std::string& path)> open;
    std::function<std::optional<std::vector<uint8_t>>(const std::string& path)> descriptor;
    std::function<void(std::chrono::milliseconds)> sleep;
};
HidReaderIo system_hid_reader_io();

// Buffer sizes from the device's report lengths (0 = unknown).
struct HidBufferSizes {
    size_t input = 128;
    size_t output = 64;
    size_t feature = 64;
};
HidBufferSizes hid_buffer_sizes(uint32_t input_len, uint32_t output_len, uint32_t feature_len);

// The reader's whole life on the calling thread: open, initialise, read and
// publish until stopped or the device fails, then remove the table entry and
// set `finished`.
void run_hid_reader(const HidGamepadHandleInfo& pad, const std::shared_ptr<HidPadTable>& table,
                    const std::shared_ptr<HidReaderFlags>& flags,
                    const std::shared_ptr<std::atomic<bool>>& poller_stop, const HidReaderIo& io);

// Starts run_hid_reader on a detached thread "vellharbor-hid-reader"; false when
// no thread could be made.
bool start_hid_reader(const HidGamepadHandleInfo& pad, std::shared_ptr<HidPadTable> table,
                      std::shared_ptr<HidReaderFlags> flags,
                      std::shared_ptr<std::atomic<bool>> poller_stop, HidReaderIo io);

}  // namespace vh::gamepads
