#pragma once
// Injecting viewers' mouse and keyboard input on the host, and remembering
// what each viewer holds down so that it can always be let go: a key or
// button a viewer pressed must never stay held on the host after the viewer
// lost its right, went away or the session stopped.
//
// The records are those of the Windows input model (see
// platform/input_xtest.hpp), since that is what viewers send.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/input_xtest.hpp"
#include "util/result.hpp"

namespace vh::input_host {

struct HeldKey {
    uint16_t scan = 0;
    bool extended = false;
    bool operator==(const HeldKey&) const = default;
};

struct KeyRelease {
    uint16_t vk = 0;
    uint16_t scan = 0;
    bool extended = false;
    bool operator==(const KeyRelease&) const = default;
};

// Button bits: 0 left, 1 right, 2 middle, 3 X1, 4 X2.
struct DrainedInputs {
    uint8_t buttons = 0;
    std::vector<KeyRelease> keys;
};

struct PeerHeldInputs {
    std::map<uint16_t, HeldKey> held_keys;  // normalised vk -> its scan and extended flag
    uint8_t held_buttons = 0;

    // Takes the chosen parts out; the part not chosen stays.
    DrainedInputs drain_release(bool release_buttons, bool release_keys);
    bool empty() const { return held_keys.empty() && held_buttons == 0; }
};

struct NormalizedKey {
    uint16_t vk = 0;
    uint16_t scan = 0;
    bool extended = false;
    bool operator==(const NormalizedKey&) const = default;
};

// Generic Shift, Ctrl and Alt become their left or right key; keys that are
// always extended get the flag.
NormalizedKey normalize_key_event(uint16_t vk, uint16_t scan, bool extended);

// Bookkeeping of one key or button event of a peer (the event is normalised
// here). Returns nothing; records that hold nothing are dropped.
void record_key(uint64_t peer_id, uint16_t vk, uint16_t scan, bool extended, bool down);
void record_button(uint64_t peer_id, uint8_t button, bool down);

// What a peer holds now (an empty record for one that holds nothing).
PeerHeldInputs held_inputs_of(uint64_t peer_id);

// Injects one key event with the modifier bookkeeping of the whole host
// (a generic modifier release also lets go of the right-hand key it may hide).
void inject_key(uint16_t vk, uint16_t scan, bool extended, bool down);

// Injects one batch; when nothing went in, reopens the display connection and
// tries once more.
void send_input_resilient(std::span<const platform::InputRecord> records);

// Releases what the peer holds, in the chosen parts.
void release_peer_held_inputs(uint64_t peer_id, bool release_buttons, bool release_keys);
// Injects the releases of drained parts as one batch.
void emit_release_inputs(uint8_t buttons, const std::vector<KeyRelease>& keys);
// Every peer's keys and buttons, when the session stops.
void release_all_held_inputs();

// The modifier keys held through injected input (bit 0 left Shift ... bit 7
// right Windows).
uint8_t held_host_modifiers();

// When the program last injected input, on the injector's tick clock; 0
// before the first injection.
uint32_t last_synthetic_tick();

// The scan code Windows would give a virtual key (0 when unknown), with the
// extended prefix in the high byte.
uint16_t scan_code_ex_for_vk(uint16_t vk);

// The injector every call above uses; opened on first use on $DISPLAY and
// reopened when a batch does not go in. Tests may install their own opener.
using InjectorOpener = std::function<Result<std::shared_ptr<platform::InputInjector>>()>;
void set_injector_opener(InjectorOpener opener);
std::shared_ptr<platform::InputInjector> current_injector();

}  // namespace vh::input_host
