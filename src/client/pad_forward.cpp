#include "client/pad_forward.hpp"

#include <algorithm>
#include <thread>

#include "gamepads/pad_poller.hpp"
#include "gamepads/pad_slots.hpp"
#include "util/thread.hpp"

namespace vh::client {

namespace {

using gamepads::UniversalGamepadState;
using Instant = PadForwardState::Instant;

constexpr uint32_t kHudComboButtons =
    gamepads::button::back | gamepads::button::start | gamepads::button::lb | gamepads::button::rb;

uint8_t slot_index(uint8_t slot) {
    return std::min<uint8_t>(slot, 3);
}

UniversalGamepadState unplug_record(uint8_t slot) {
    UniversalGamepadState s;
    s.slot = slot;
    s.target_emulation = gamepads::emulation::release;
    return s;
}

// The slot's identity as the host last saw it, with nothing pressed.
UniversalGamepadState neutral_record(const PadForwardState& state, uint8_t s) {
    const auto& last = state.last_sent[s];
    return gamepads::neutral_state(s, last ? last->device_kind : 0,
                                   last ? last->target_emulation : 0);
}

void output(std::vector<PadRecord>& out, const UniversalGamepadState& record) {
    out.push_back(gamepads::encode_pad_wire(record));
}

void send_and_remember(PadForwardState& state, std::vector<PadRecord>& out,
                       const UniversalGamepadState& record, uint8_t s, Instant now) {
    state.last_sent[s] = record;
    state.last_sent_at[s] = now;
    output(out, record);
}

void clear_combo(PadForwardState& state) {
    state.combo_since.fill(std::nullopt);
    state.combo_fired.fill(false);
}

// A release request: every forwarded slot is unplugged at the host and
// forgotten here.
std::vector<PadRecord> release_all(PadForwardState& state,
                                   gamepads::UniversalGamepadPoller* poller) {
    std::vector<PadRecord> out;
    for (uint8_t s = 0; s < 4; ++s) {
        if (state.active[s]) output(out, unplug_record(s));
    }
    state.active.fill(false);
    state.last_sent.fill(std::nullopt);
    state.last_sent_at.fill(std::nullopt);
    state.neutral_sent = false;
    clear_combo(state);
    state.kbm_slot.reset();
    // The poller too waits for new activity before it claims a pad again.
    if (poller) poller->reset_slot_claims();
    return out;
}

std::array<uint8_t, 4> slot_emulation_of(const gamepads::UniversalGamepadPoller* poller) {
    return poller ? poller->slot_emulation() : std::array<uint8_t, 4>{};
}

// The keyboard-and-mouse pad takes the lowest slot no physical pad uses, so
// physical pads keep their slots when it is switched on.
std::optional<UniversalGamepadState> kbm_record(ViewerShared& shared,
                                                const gamepads::UniversalGamepadPoller* poller,
                                                const std::array<bool, 4>& used) {
    return shared.kbm_mapper.with([&](KbmPad& pad) -> std::optional<UniversalGamepadState> {
        if (!pad.mapper.enabled) return std::nullopt;
        const auto free = std::find(used.begin(), used.end(), false);
        if (free == used.end()) return std::nullopt;
        const auto slot = static_cast<uint8_t>(free - used.begin());
        // read_state also lets the right stick spring back toward the centre.
        UniversalGamepadState record = pad.mapper.read_state();
        record.slot = slot;
        record.device_kind = gamepads::device_kind::keyboard_mouse;
        // The only nested lock: the poller's slot-emulation cell inside kbm_mapper.
        record.target_emulation = slot_emulation_of(poller)[slot];
        return record;
    });
}

void haptic_pulse(const gamepads::UniversalGamepadPoller& poller, uint8_t slot) {
    // The thread holds its own handle: the poller's cells outlive the call.
    auto thread = try_spawn_named_thread(kHudHapticThreadName, [poller = poller, slot]() mutable {
        poller.send_rumble_local(slot, kHudHapticLarge, kHudHapticSmall);
        std::this_thread::sleep_for(kHudHapticPulse);
        poller.send_rumble_local(slot, 0, 0);
    });
    if (thread) thread->detach();
}

// Select+Start+L1+R1 (Tab, Enter, Q and E on the keyboard pad) held
// long enough toggles the statistics title once per hold.
void run_hud_combo(ViewerShared& shared, gamepads::UniversalGamepadPoller* poller,
                   PadForwardState& state, const std::vector<UniversalGamepadState>& records,
                   Instant now) {
    std::array<bool, 4> seen{};
    std::optional<uint8_t> toggle;
    for (const auto& r : records) {
        const uint8_t s = slot_index(r.slot);
        seen[s] = true;
        if ((r.buttons & kHudComboButtons) == kHudComboButtons) {
            if (state.combo_fired[s]) continue;
            if (!state.combo_since[s]) state.combo_since[s] = now;
            if (now - *state.combo_since[s] >= kHudComboHold) {
                state.combo_fired[s] = true;
                if (!toggle) toggle = r.slot;
            }
        } else {
            state.combo_since[s].reset();
            state.combo_fired[s] = false;
        }
    }
    for (uint8_t s = 0; s < 4; ++s) {
        if (seen[s]) continue;
        state.combo_since[s].reset();
        state.combo_fired[s] = false;
    }
    if (!toggle) return;
    const bool on = !shared.show_stats.load(std::memory_order_relaxed);
    shared.show_stats.store(on, std::memory_order_relaxed);
    set_toast(shared, on ? "HUD Bật (Select+Start+L1+R1)" : "HUD Tắt (Select+Start+L1+R1)");
    if (poller) haptic_pulse(*poller, *toggle);
}

}  // namespace

std::vector<PadRecord> poll_and_process_gamepads(ViewerShared& shared,
                                                 gamepads::UniversalGamepadPoller* poller,
                                                 PadForwardState& state, Instant now) {
    if (shared.force_pad_poll.exchange(false)) return release_all(state, poller);

    const bool focused = shared.window_focused.load(std::memory_order_relaxed);
    const bool background = poller && poller->profile().allow_background_input;
    std::vector<gamepads::DetectedController> rows;
    if (poller) rows = poller->snapshot();
    std::vector<UniversalGamepadState> records;
    records.reserve(rows.size() + 1);
    std::array<bool, 4> used{};
    for (const auto& row : rows) {
        records.push_back(row.state);
        used[slot_index(row.slot)] = true;
    }
    shared.pad_emulation.store(
        rows.empty() ? slot_emulation_of(poller)[0] : rows.front().target_emulation,
        std::memory_order_relaxed);

    const auto kbm = kbm_record(shared, poller, used);
    if (kbm) records.push_back(*kbm);
    const std::optional<uint8_t> kbm_slot = kbm ? std::optional<uint8_t>(kbm->slot) : std::nullopt;

    std::vector<PadRecord> out;
    // The keyboard pad left its slot (it moved or was switched off): unplug
    // the slot unless a physical pad has taken it over.
    if (state.kbm_slot && state.kbm_slot != kbm_slot) {
        const uint8_t old = slot_index(*state.kbm_slot);
        if (!used[old] && state.active[old]) {
            state.active[old] = false;
            state.last_sent[old].reset();
            state.last_sent_at[old].reset();
            output(out, unplug_record(*state.kbm_slot));
        }
    }
    state.kbm_slot = kbm_slot;

    const std::array<bool, 4> had_pad = state.had_pad;
    state.had_pad = used;

    // Without focus the host gets one neutral record per forwarded
    // slot, so nothing stays pressed in the game while the user is elsewhere.
    if (!focused && !background) {
        clear_combo(state);
        if (!state.neutral_sent) {
            state.neutral_sent = true;
            for (uint8_t s = 0; s < 4; ++s) {
                if (state.active[s])
                    send_and_remember(state, out, neutral_record(state, s), s, now);
            }
        }
        return out;
    }
    state.neutral_sent = false;

    // A pad unplugged mid-press would stay pressed at the host, which keeps
    // the last record of a slot until told otherwise. One neutral record
    // releases it; the slot stays forwarded, so the pad picks up where it was
    // when it comes back.
    for (uint8_t s = 0; s < 4; ++s) {
        if (state.active[s] && had_pad[s] && !used[s] && kbm_slot != s)
            send_and_remember(state, out, neutral_record(state, s), s, now);
    }

    run_hud_combo(shared, poller, state, records, now);

    for (const auto& record : records) {
        const uint8_t s = slot_index(record.slot);
        if (!state.active[s]) {
            // A button down, a trigger past 25 or a stick past 7500: a pad
            // resting with a little stick drift is not forwarded.
            if (!gamepads::shows_use(record)) continue;
            state.active[s] = true;
        }
        const bool changed = !state.last_sent[s] || *state.last_sent[s] != record;
        const bool due = !state.last_sent_at[s] || now - *state.last_sent_at[s] >= kPadKeepAlive;
        if (changed || due) send_and_remember(state, out, record, s, now);
    }
    return out;
}

}  // namespace vh::client
