/*
 * Turns key and button events into synthetic input for the X server and remembers what is held
 * down, so that it can be let go later. Two paths run side by side and neither calls the other:
 * record_key and record_button note what a peer holds, while inject_key sends a key. Both key
 * paths normalise first, so a press and its release meet under the same code. The release
 * functions drain the records into emit_release_inputs, and all sending goes through
 * send_input_resilient. The held map, the modifier bits and the injector slot have a mutex each,
 * and no two are held at once.
 */
#include "host/input_host.hpp"

#include <atomic>
#include <mutex>

#include "platform/keymap_x11.hpp"

namespace vh::input_host {
namespace {

using platform::InputRecord;
using platform::KeyInput;
using platform::MouseInput;
namespace mf = platform::mouse_flags;
namespace kf = platform::key_flags;

constexpr uint16_t kShift = 0x10, kCtrl = 0x11, kAlt = 0x12;
constexpr uint16_t kLShift = 0xA0, kRShift = 0xA1, kLCtrl = 0xA2, kRCtrl = 0xA3, kLAlt = 0xA4,
                   kRAlt = 0xA5, kLWin = 0x5B, kRWin = 0x5C;

// What each peer holds down through injected input; a record exists only
// while it holds something.
struct HeldMap {
    std::mutex mutex;
    std::map<uint64_t, PeerHeldInputs> peers;
};
HeldMap& held_map() {
    static HeldMap map;
    return map;
}

// The modifiers held down by injected input, whoever sent them.
struct HeldMods {
    std::mutex mutex;
    uint8_t bits = 0;
};
HeldMods& held_mods() {
    static HeldMods mods;
    return mods;
}

std::atomic<uint32_t> g_last_synthetic_tick{0};

struct InjectorSlot {
    std::mutex mutex;
    InjectorOpener opener = [] { return platform::open_xtest_injector(); };
    std::shared_ptr<platform::InputInjector> injector;
    // Set by the first attempt to open, successful or not. With tried set and no injector, only
    // reopen_injector tries again, until set_injector_opener clears the flag.
    bool tried = false;
    uint32_t last_reopen_tick = 0;
};
InjectorSlot& injector_slot() {
    static InjectorSlot slot;
    return slot;
}

// A batch that does not go in is retried on a fresh connection, but at most
// once a second: a batch of keys the X server has no keycode for also injects
// nothing, and a viewer sending those must not make us reconnect per event.
constexpr uint32_t kReopenSpacingMs = 1000;

std::shared_ptr<platform::InputInjector> reopen_injector() {
    auto& slot = injector_slot();
    std::lock_guard lock(slot.mutex);
    const uint32_t now = platform::tick_count_ms();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is 512
    // ms, still inside the 1000.
    if (slot.tried && now - slot.last_reopen_tick < kReopenSpacingMs) return nullptr;
    slot.tried = true;
    slot.last_reopen_tick = now;
    auto opened = slot.opener();
    // A failed open also drops the old injector, so later batches find none until a reopen
    // succeeds. A batch being sent holds its own shared_ptr, so the injector outlives the swap.
    slot.injector = opened ? *opened : nullptr;
    return slot.injector;
}

// Left keys have the even bits and the matching right keys the next one up. Generic codes such as
// kShift give -1, so callers pass a normalised code.
int modifier_bit(uint16_t vk) {
    switch (vk) {
        case kLShift:
            return 0;
        case kRShift:
            return 1;
        case kLCtrl:
            return 2;
        case kRCtrl:
            return 3;
        case kLAlt:
            return 4;
        case kRAlt:
            return 5;
        case kLWin:
            return 6;
        case kRWin:
            return 7;
        default:
            return -1;
    }
}

bool is_generic_modifier_release(uint16_t vk, uint16_t scan, bool extended) {
    return (vk == kShift || vk == kCtrl || vk == kAlt) && !extended && (scan & 0xFF) == 0;
}

// Windows' MapVirtualKeyW(vk, MAPVK_VK_TO_VSC) from our key table: the scan
// code without its prefix.
uint16_t plain_scan_for_vk(uint16_t vk) {
    return platform::scan_code_for_vk(vk) & 0xFF;
}

KeyInput key_record(uint16_t vk, uint16_t scan, bool extended, bool up) {
    KeyInput k;
    k.vk = vk;
    k.flags = up ? kf::kKeyUp : 0;
    // Right Shift is never an extended key, whatever the viewer sent.
    const bool may_extend = vk != kRShift;
    if (extended && may_extend) k.flags |= kf::kExtendedKey;
    if (scan == 0) {
        // Only a missing scan code is looked up, and then the prefix sets the extended flag: a
        // table value of 0xE04B becomes scan 0x4B with kExtendedKey.
        const uint16_t ex = scan_code_ex_for_vk(vk);
        if (ex != 0) {
            k.scan = ex & 0xFF;
            const uint16_t prefix = ex >> 8;
            if ((prefix == 0xE0 || prefix == 0xE1) && may_extend) k.flags |= kf::kExtendedKey;
        } else {
            k.scan = plain_scan_for_vk(vk);
        }
    } else {
        k.scan = scan;
    }
    return k;
}

}  // namespace

// Hands over the held inputs and forgets them in one step, so a second drain returns nothing. A
// part not asked for stays held, and erasing an empty record is left to the caller.
DrainedInputs PeerHeldInputs::drain_release(bool release_buttons, bool release_keys) {
    DrainedInputs out;
    if (release_buttons) out.buttons = std::exchange(held_buttons, 0);
    if (release_keys) {
        for (const auto& [vk, key] : held_keys) out.keys.push_back({vk, key.scan, key.extended});
        held_keys.clear();
    }
    return out;
}

// Gives generic modifiers a side. Shift shows its side by scan 0x36, Ctrl and Alt by the extended
// flag: (0x11, 0, true) gives {0xA3, 0x1D, true} and (0x11, 0, false) gives {0xA2, 0x1D, false}.
// Right-hand modifiers get a fixed scan code whatever came in.
NormalizedKey normalize_key_event(uint16_t vk, uint16_t scan, bool extended) {
    const auto or_default = [&](uint16_t fallback) { return scan != 0 ? scan : fallback; };
    switch (vk) {
        case kShift:
            if (scan == 0x36) return {kRShift, 0x36, false};
            return {kLShift, or_default(0x2A), false};
        case kLShift:
            return {kLShift, or_default(0x2A), false};
        case kRShift:
            return {kRShift, 0x36, false};
        case kCtrl:
            if (extended) return {kRCtrl, 0x1D, true};
            return {kLCtrl, or_default(0x1D), false};
        case kLCtrl:
            return {kLCtrl, or_default(0x1D), false};
        case kRCtrl:
            return {kRCtrl, 0x1D, true};
        case kAlt:
            if (extended) return {kRAlt, 0x38, true};
            return {kLAlt, or_default(0x38), false};
        case kLAlt:
            return {kLAlt, or_default(0x38), false};
        case kRAlt:
            return {kRAlt, 0x38, true};
        default:
            break;
    }
    // These codes count as extended even when the viewer did not say so: (0x25, 0, false) returns
    // {0x25, 0, true}.
    const bool always_extended = (vk >= 0x21 && vk <= 0x28) || vk == 0x2D || vk == 0x2E ||
                                 vk == kLWin || vk == kRWin || vk == 0x5D || vk == 0x6F;
    return {vk, scan, always_extended ? true : extended};
}

void record_key(uint64_t peer_id, uint16_t vk, uint16_t scan, bool extended, bool down) {
    const NormalizedKey n = normalize_key_event(vk, scan, extended);
    auto& map = held_map();
    std::lock_guard lock(map.mutex);
    // Creates a record even for a release from a peer that holds nothing; the empty() check at the
    // end removes it again.
    auto& record = map.peers[peer_id];
    if (down) {
        record.held_keys[n.vk] = {n.scan, n.extended};
    } else {
        record.held_keys.erase(n.vk);
        // A generic release cannot say which side went up, so both sides go.
        if (is_generic_modifier_release(vk, scan, extended)) {
            const uint16_t left = vk == kShift ? kLShift : vk == kCtrl ? kLCtrl : kLAlt;
            record.held_keys.erase(left);
            // Each right code is one above its left one, as with 0xA2 and 0xA3 for Ctrl.
            record.held_keys.erase(static_cast<uint16_t>(left + 1));
        }
    }
    if (record.empty()) map.peers.erase(peer_id);
}

void record_button(uint64_t peer_id, uint8_t button, bool down) {
    // Checked before the map is touched; 0 to 4 are the buttons emit_release_inputs can let go.
    if (button > 4) return;
    auto& map = held_map();
    std::lock_guard lock(map.mutex);
    auto& record = map.peers[peer_id];
    const uint8_t bit = static_cast<uint8_t>(1u << button);
    if (down)
        record.held_buttons |= bit;
    else
        record.held_buttons &= static_cast<uint8_t>(~bit);
    if (record.empty()) map.peers.erase(peer_id);
}

PeerHeldInputs held_inputs_of(uint64_t peer_id) {
    auto& map = held_map();
    std::lock_guard lock(map.mutex);
    const auto it = map.peers.find(peer_id);
    return it == map.peers.end() ? PeerHeldInputs{} : it->second;
}

// Sends one key and keeps the shared modifier bits in step. With right Ctrl down (bits 0x08), a
// release of 0x11 with scan 0 normalises to left Ctrl, then finds bit 3 set and adds right Ctrl,
// so the batch holds two key-ups. The lock ends before the send, so a slow one does not block
// readers of the bits.
void inject_key(uint16_t vk, uint16_t scan, bool extended, bool down) {
    const NormalizedKey n = normalize_key_event(vk, scan, extended);
    std::vector<KeyRelease> batch{{n.vk, n.scan, n.extended}};
    {
        auto& mods = held_mods();
        std::lock_guard lock(mods.mutex);
        const int bit = modifier_bit(n.vk);
        if (bit >= 0) {
            if (down)
                mods.bits |= static_cast<uint8_t>(1u << bit);
            else
                mods.bits &= static_cast<uint8_t>(~(1u << bit));
        }
        // The normalised release of a generic modifier is its left key; when
        // injected input holds the right one, it goes up as well.
        if (!down && is_generic_modifier_release(vk, scan, extended)) {
            struct Right {
                uint16_t generic;
                int bit;
                KeyRelease key;
            };
            static constexpr Right kRights[] = {{kShift, 1, {kRShift, 0x36, false}},
                                                {kCtrl, 3, {kRCtrl, 0x1D, true}},
                                                {kAlt, 5, {kRAlt, 0x38, true}}};
            for (const Right& r : kRights) {
                if (vk == r.generic && (mods.bits & (1u << r.bit))) {
                    mods.bits &= static_cast<uint8_t>(~(1u << r.bit));
                    batch.push_back(r.key);
                }
            }
        }
    }
    std::vector<InputRecord> records;
    records.reserve(batch.size());
    for (const auto& k : batch) records.emplace_back(key_record(k.vk, k.scan, k.extended, !down));
    send_input_resilient(records);
}

void send_input_resilient(std::span<const InputRecord> records) {
    if (records.empty()) return;
    // Stamped before and again after sending, so last_synthetic_tick is recent both while the
    // events arrive and after a slow reopen.
    g_last_synthetic_tick.store(platform::tick_count_ms(), std::memory_order_relaxed);
    auto injector = current_injector();
    // Only a count of 0 leads to a retry; resending a partly accepted batch would repeat the
    // records that went in.
    const uint32_t injected = injector ? injector->send(records) : 0;
    if (injected == 0) {
        // The display connection may have gone (server reset), so try a fresh one once.
        if (auto fresh = reopen_injector()) (void)fresh->send(records);
    }
    g_last_synthetic_tick.store(platform::tick_count_ms(), std::memory_order_relaxed);
}

void release_peer_held_inputs(uint64_t peer_id, bool release_buttons, bool release_keys) {
    DrainedInputs drained;
    {
        auto& map = held_map();
        std::lock_guard lock(map.mutex);
        const auto it = map.peers.find(peer_id);
        if (it == map.peers.end()) return;
        drained = it->second.drain_release(release_buttons, release_keys);
        if (it->second.empty()) map.peers.erase(it);
    }
    // Sent after the map's lock is gone, so other peers' events can be recorded meanwhile.
    emit_release_inputs(drained.buttons, drained.keys);
}

void emit_release_inputs(uint8_t buttons, const std::vector<KeyRelease>& keys) {
    if (buttons == 0 && keys.empty()) return;
    std::vector<InputRecord> batch;
    struct ButtonUp {
        uint8_t bit;
        uint32_t flags;
        int32_t data;
    };
    // The bits are those record_button sets. Bits 3 and 4 share kXUp and differ in data: buttons
    // 0x09 sends a kLeftUp and a kXUp with data 1.
    static constexpr ButtonUp kUps[] = {{0, mf::kLeftUp, 0},
                                        {1, mf::kRightUp, 0},
                                        {2, mf::kMiddleUp, 0},
                                        {3, mf::kXUp, 1},
                                        {4, mf::kXUp, 2}};
    for (const ButtonUp& up : kUps) {
        if (buttons & (1u << up.bit)) batch.emplace_back(MouseInput{0, 0, up.data, up.flags});
    }
    {
        auto& mods = held_mods();
        std::lock_guard lock(mods.mutex);
        for (const KeyRelease& k : keys) {
            const int bit = modifier_bit(k.vk);
            // Cleared here because these releases do not pass through inject_key;
            // held_host_modifiers would otherwise go on reporting them.
            if (bit >= 0) mods.bits &= static_cast<uint8_t>(~(1u << bit));
            KeyInput record;
            record.vk = k.vk;
            record.scan = k.scan != 0 ? k.scan : plain_scan_for_vk(k.vk);
            record.flags = kf::kKeyUp;
            if (k.extended && k.vk != kRShift) record.flags |= kf::kExtendedKey;
            batch.emplace_back(record);
        }
    }
    send_input_resilient(batch);
}

void release_all_held_inputs() {
    std::map<uint64_t, PeerHeldInputs> all;
    {
        auto& map = held_map();
        std::lock_guard lock(map.mutex);
        // The swap empties the map in one step; input recorded after it lands in the emptied map
        // and is not released by this call.
        all.swap(map.peers);
    }
    for (auto& [peer, record] : all) {
        const DrainedInputs drained = record.drain_release(true, true);
        emit_release_inputs(drained.buttons, drained.keys);
    }
}

// Bits are numbered as in modifier_bit: left Ctrl and right Alt together give 0x24. Keys pressed
// on the host's own keyboard are not counted.
uint8_t held_host_modifiers() {
    auto& mods = held_mods();
    std::lock_guard lock(mods.mutex);
    return mods.bits;
}

uint32_t last_synthetic_tick() {
    return g_last_synthetic_tick.load(std::memory_order_relaxed);
}

uint16_t scan_code_ex_for_vk(uint16_t vk) {
    return platform::scan_code_for_vk(vk);
}

// Clearing tried lets the next current_injector call open at once with the new opener, without the
// one-second wait.
void set_injector_opener(InjectorOpener opener) {
    auto& slot = injector_slot();
    std::lock_guard lock(slot.mutex);
    slot.opener = std::move(opener);
    slot.injector.reset();
    slot.tried = false;
}

// Opens on first use and starts the spacing that reopen_injector checks. The opener runs with the
// slot's mutex held, so it must not call back into this function or set_injector_opener.
std::shared_ptr<platform::InputInjector> current_injector() {
    auto& slot = injector_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.injector && !slot.tried) {
        slot.tried = true;
        slot.last_reopen_tick = platform::tick_count_ms();
        auto opened = slot.opener();
        if (opened) slot.injector = *opened;
    }
    return slot.injector;
}

}  // namespace vh::input_host
