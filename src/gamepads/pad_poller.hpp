#pragma once
// The gamepad poller: every physical pad of the machine merged into four local
// slots, with the remap profile applied, claims, metrics and local rumble.
//
// Sources. SDL2 game controllers feed the two pad sources the program names
// and reports: those SDL takes for Xbox 360 / Xbox One pads are the
// "XInput" source (user index = their order among such pads, at most four), and
// every other SDL game controller is the "Windows.Gaming.Input" source, read
// through SDL's mapping database. Raw HID pads are read from hidraw by our own
// readers, and SDL's own HID drivers are kept off those devices.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "gamepads/hid_reader.hpp"
#include "gamepads/hid_scan.hpp"
#include "gamepads/pad_mapping_db.hpp"
#include "gamepads/pad_profile.hpp"
#include "gamepads/pad_slots.hpp"
#include "util/result.hpp"

namespace vh::gamepads {

// What a poller reads of the machine; the defaults are the real machine.
struct PollerOptions {
    std::function<std::filesystem::path()> profile_path = profile_file_path;
    std::function<MappingDb()> mapping_db = [] { return load_sdl_gamecontroller_db(); };
    std::function<HidScanResult()> scan = scan_hid_bus;
    HidReaderIo hid_io = system_hid_reader_io();
    std::function<std::unique_ptr<platform::HidDevice>(const std::string&)> open_hid_output =
        [](const std::string& path) { return platform::open_hid_device(path); };
    bool use_game_controller_library = true;
};

struct PollerCells;

class UniversalGamepadPoller {
  public:
    // Never fails: a thread that cannot be made is simply absent.
    static std::shared_ptr<UniversalGamepadPoller> start(PollerOptions options = {});

    // The rows of the occupied slots, in slot order.
    std::vector<DetectedController> snapshot() const;
    SlotRoutes routes() const;
    // Forgets every claim.
    void reset_slot_claims();
    // Slots above 3 are ignored; the value is stored as given and saved with the profile.
    void set_slot_emulation(uint8_t slot, uint8_t emulation);
    std::array<uint8_t, 4> slot_emulation() const;
    // Queues a rumble level for the slot's pad; never waits for the device.
    void send_rumble_local(uint8_t slot, uint8_t large, uint8_t small);
    // Installs the profile at once, then writes it to the profile file.
    Status save_profile(ControllerRemapProfile profile);
    ControllerRemapProfile profile() const;
    std::filesystem::path config_file_path() const;
    uint32_t sdl_mapping_count() const;

    // Poll cycles completed so far.
    uint64_t cycles() const;
    // Nothing in the program stops a poller; tests and benchmarks do, and wait
    // until its threads have ended.
    void stop_and_wait();

    explicit UniversalGamepadPoller(std::shared_ptr<PollerCells> cells)
        : cells_(std::move(cells)) {}

  private:
    std::shared_ptr<PollerCells> cells_;
};

}  // namespace vh::gamepads
