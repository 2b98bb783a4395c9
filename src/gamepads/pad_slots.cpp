#include "gamepads/pad_slots.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vh::gamepads {

namespace {

constexpr uint16_t kSony = 0x054C;
constexpr uint16_t kNintendo = 0x057E;
constexpr uint16_t kMicrosoft = 0x045E;

struct Filler {
    const SlotFillInput& in;
    std::set<std::string>& claims;
    SlotFillResult out;

    bool full() const { return out.rows.size() >= 4; }

    void add(const PadCandidate& c, const std::optional<SlotHardwareRoute>& route) {
        if (full()) return;
        const uint8_t s = static_cast<uint8_t>(out.rows.size());
        DetectedController row;
        row.slot = s;
        row.name = c.name;
        row.backend = c.backend;
        row.vid = c.vid;
        row.pid = c.pid;
        row.kind = c.kind;
        row.target_emulation = in.slot_emulation[s];
        row.state = c.state;
        row.state.slot = s;
        row.state.device_kind = c.kind;
        row.state.target_emulation = in.slot_emulation[s];
        row.raw_lx = c.state.lx;
        row.raw_ly = c.state.ly;
        row.raw_rx = c.state.rx;
        row.raw_ry = c.state.ry;
        apply_profile(row.state, in.profile);
        if (shows_use(row.state)) claims.insert(c.key);
        row.active_claimed = claims.count(c.key) > 0;
        row.poll_hz = c.poll_hz;
        row.circularity_err_pct = c.circularity_err_pct;
        row.battery_pct = c.battery;
        row.is_bluetooth = c.is_bluetooth;
        out.routes[s] = route;
        out.rows.push_back(std::move(row));
    }
};

}  // namespace

bool shows_use(const UniversalGamepadState& s) {
    auto moved = [](int16_t v) { return std::abs(int32_t{v}) > 7500; };
    return s.buttons != 0 || s.lt > 25 || s.rt > 25 || moved(s.lx) || moved(s.ly) || moved(s.rx) ||
           moved(s.ry);
}

int16_t library_stick(float v) {
    const float scaled = std::clamp(std::clamp(v, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f);
    return static_cast<int16_t>(std::trunc(scaled));
}

uint8_t library_trigger(float v) {
    return static_cast<uint8_t>(std::trunc(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

std::string library_pad_key(uint16_t vid, uint16_t pid, const std::string& id) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "wgi:%04x:%04x:", vid, pid);
    return buf + id;
}

SlotFillResult fill_slots(const SlotFillInput& in, std::set<std::string>& claims,
                          std::map<std::string, DeviceMetrics>& library_metrics,
                          std::chrono::steady_clock::time_point now) {
    Filler f{in, claims, {}};
    bool sony_raw = false, nintendo_raw = false;
    std::set<std::pair<uint16_t, uint16_t>> raw_pairs;
    size_t known_raw = 0;
    for (const auto& c : in.raw) {
        sony_raw |= c.vid == kSony;
        nintendo_raw |= c.vid == kNintendo;
        raw_pairs.insert({c.vid, c.pid});
        if (c.kind >= 1 && c.kind <= 3) ++known_raw;
    }
    const uint32_t x = in.xinput_physical;

    if (in.profile.prefer_raw_hid) {
        for (const auto& c : in.raw) f.add(c, c.route);
        // Beside Sony or Nintendo pads, XInput pads beyond the physical count
        // are those pads' own XInput mirrors.
        const size_t limit = known_raw > 0 ? x : 4;
        for (size_t i = 0; i < in.xinput.size() && i < limit; ++i)
            f.add(in.xinput[i], in.xinput[i].route);
    } else {
        for (const auto& c : in.xinput) f.add(c, c.route);
        const size_t a = std::min<size_t>(in.xinput.size(), 4);
        size_t passed = 0;
        for (const auto& c : in.raw) {
            const bool known = c.kind >= 1 && c.kind <= 3;
            if (known && passed < a && x == 0) {
                ++passed;
                continue;
            }
            f.add(c, c.route);
        }
    }

    for (const auto& pad : in.library) {
        if (f.full()) break;
        if (pad.vid == kSony && sony_raw) continue;
        if (pad.vid == kNintendo && nintendo_raw) continue;
        if (pad.vid != 0) {
            if (raw_pairs.count({pad.vid, pad.pid})) continue;
            if (pad.vid == kMicrosoft &&
                std::any_of(f.out.rows.begin(), f.out.rows.end(), [](const DetectedController& r) {
                    return r.backend == "XInput-1.4";
                })) {
                continue;
            }
        }
        PadCandidate c;
        c.key = library_pad_key(pad.vid, pad.pid, pad.id);
        c.name = pad.name;
        c.backend = "WGI+SDL_GameControllerDB";
        c.vid = pad.vid;
        c.pid = pad.pid;
        c.kind = pad.vid == kNintendo ? device_kind::switch_pro : device_kind::generic_hid;
        c.state.buttons = pad.buttons;
        c.state.lx = library_stick(pad.lx);
        c.state.ly = library_stick(pad.ly);
        c.state.rx = library_stick(pad.rx);
        c.state.ry = library_stick(pad.ry);
        c.state.lt = library_trigger(pad.lt);
        c.state.rt = library_trigger(pad.rt);
        DeviceMetrics& m = library_metrics[c.key];
        m.on_sample_at(now, c.state.lx, c.state.ly);
        c.poll_hz = m.poll_hz;
        c.circularity_err_pct = m.circularity_err_pct;
        f.add(c, SlotHardwareRoute::none());
    }
    return std::move(f.out);
}

void write_detected_controller_json(json::Writer& w, const DetectedController& r) {
    w.begin_object();
    w.field("slot", r.slot).field("name", r.name).field("backend", r.backend);
    w.field("vid", r.vid).field("pid", r.pid).field("kind", r.kind);
    w.field("target_emulation", r.target_emulation);
    w.key("state");
    write_state_json(w, r.state);
    w.field("raw_lx", r.raw_lx).field("raw_ly", r.raw_ly);
    w.field("raw_rx", r.raw_rx).field("raw_ry", r.raw_ry);
    w.field("poll_hz", r.poll_hz).field("circularity_err_pct", r.circularity_err_pct);
    w.field("battery_pct", r.battery_pct).field("is_bluetooth", r.is_bluetooth);
    w.field("active_claimed", r.active_claimed);
    w.end_object();
}

}  // namespace vh::gamepads
