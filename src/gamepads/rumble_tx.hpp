#pragma once
// Local rumble: the one-entry-per-slot request queue and the thread
// "vellharbor-rumble-tx" that does all rumble device I/O.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "gamepads/pad_slots.hpp"
#include "gamepads/rumble_reports.hpp"
#include "platform/hid_hidapi.hpp"

namespace vh::gamepads {

struct RumbleRequest {
    SlotHardwareRoute route;
    uint8_t large = 0;
    uint8_t small = 0;
};

struct RumbleQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::array<std::optional<RumbleRequest>, 4> entries;
    uint32_t wake_counter = 0;

    // Replaces any request still pending for the slot.
    void put(uint8_t slot, RumbleRequest request);
};

// What the sender needs of the machine.
struct RumbleIo {
    std::function<void(uint32_t xinput_index, uint16_t left, uint16_t right)> xinput;
    std::function<std::unique_ptr<platform::HidDevice>(const std::string& path)> open_hid;
    std::function<std::chrono::steady_clock::time_point()> now;
};

using HidHandleCache = std::map<std::string, std::unique_ptr<platform::HidDevice>>;

// Writes one report through the cached handle of the path, opening it when
// needed; a handle whose write fails is closed and dropped.
void send_raw_hid_output_report_cached(HidHandleCache& cache, const RumbleIo& io,
                                       const std::string& path, std::span<const uint8_t> report);

// The rumble-tx thread's own state: handle cache and Bluetooth times.
struct RumbleSender {
    RumbleIo io;
    HidHandleCache cache;
    BluetoothRumbleThrottle bluetooth;

    void handle(uint8_t slot, const RumbleRequest& request);
};

// The thread's loop: wait for requests (50 ms at most, to notice `stop`), send
// them in slot order, end when `stop` is set and nothing is pending.
void run_rumble_tx(const std::shared_ptr<RumbleQueue>& queue,
                   const std::shared_ptr<std::atomic<bool>>& stop, RumbleIo io);

}  // namespace vh::gamepads
