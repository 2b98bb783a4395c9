#include "gamepads/pad_profile.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "util/file_read.hpp"
#include "util/json_write.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"

namespace vh::gamepads {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTypeName = "struct ControllerRemapProfile";
// A profile is a few hundred bytes; anything near this is not one.
constexpr std::uintmax_t kMaxProfileBytes = 1 << 20;

std::mutex& save_mutex() {
    static std::mutex m;
    return m;
}

const char* text_of(bool b) {
    return b ? "true" : "false";
}

// A path as the messages show it: in double quotes, with backslashes and quotes
// escaped.
std::string quoted_path(const fs::path& p) {
    std::string out = "\"";
    for (char c : p.string()) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    out += '"';
    return out;
}

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Writes the whole buffer, creating or truncating the file; 0 or errno.
int write_file(const fs::path& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wbe");
    if (f == nullptr) return errno;
    const size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f);
    int err = n == bytes.size() ? 0 : (errno ? errno : EIO);
    if (std::fclose(f) != 0 && err == 0) err = errno ? errno : EIO;
    return err;
}

template <class T>
Status read_field(const json::Fields& f, std::string_view name, T& out,
                  Result<T> (*reader)(const json::Value&)) {
    const json::Value* v = f.find(name);
    if (v == nullptr) return ok();
    auto r = reader(*v);
    if (!r) return std::move(r).take_error();
    out = *r;
    return ok();
}

Result<std::map<std::string, std::string>> read_overrides(const json::Value& v) {
    if (!v.is_object()) return json::invalid_type(v, "a map");
    std::map<std::string, std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        auto s = json::read_string(it.value());
        if (!s) return std::move(s).take_error();
        out.emplace(it.key(), std::move(*s));
    }
    return out;
}

Result<std::array<uint8_t, 4>> read_emulations(const json::Value& v) {
    auto items = json::read_array(v, json::read_integer<uint8_t>, 4);
    if (!items) return std::move(items).take_error();
    return std::array<uint8_t, 4>{(*items)[0], (*items)[1], (*items)[2], (*items)[3]};
}

Result<uint8_t> read_u8(const json::Value& v) {
    return json::read_integer<uint8_t>(v);
}

void shape_stick(int16_t& x, int16_t& y, float dz, float outer, uint8_t curve) {
    const float vx = static_cast<float>(x) / 32767.0f;
    const float vy = static_cast<float>(y) / 32767.0f;
    const float m = std::sqrt(vx * vx + vy * vy);
    if (m <= dz || m <= 0.000001f) {
        x = y = 0;
        return;
    }
    float t = std::clamp((m - dz) / std::max(outer - dz, 0.05f), 0.0f, 1.0f);
    if (curve == 1)
        t = std::pow(t, 1.65f);
    else if (curve == 2)
        t = std::pow(t, 0.65f);
    const float s = t / m * 32767.0f;
    auto out = [](float v) {
        return static_cast<int16_t>(std::clamp(std::round(v), -32768.0f, 32767.0f));
    };
    x = out(vx * s);
    y = out(vy * s);
}

}  // namespace

std::string profile_to_pretty_json(const ControllerRemapProfile& p) {
    std::string out = "{\n";
    out += "  \"swap_ab\": " + std::string(text_of(p.swap_ab)) + ",\n";
    out += "  \"swap_xy\": " + std::string(text_of(p.swap_xy)) + ",\n";
    out += "  \"deadzone_pct\": " + std::to_string(p.deadzone_pct) + ",\n";
    out += "  \"target_emulation\": " + std::to_string(p.target_emulation) + ",\n";
    if (p.button_overrides.empty()) {
        out += "  \"button_overrides\": {},\n";
    } else {
        out += "  \"button_overrides\": {\n";
        size_t i = 0;
        for (const auto& [from, to] : p.button_overrides) {
            out += "    ";
            json::append_quoted(out, from);
            out += ": ";
            json::append_quoted(out, to);
            out += ++i < p.button_overrides.size() ? ",\n" : "\n";
        }
        out += "  },\n";
    }
    out += "  \"outer_threshold_pct\": " + std::to_string(p.outer_threshold_pct) + ",\n";
    out += "  \"response_curve\": " + std::to_string(p.response_curve) + ",\n";
    out += "  \"prefer_raw_hid\": " + std::string(text_of(p.prefer_raw_hid)) + ",\n";
    out += "  \"emulation_per_slot\": [\n";
    for (size_t i = 0; i < 4; ++i) {
        out += "    " + std::to_string(p.emulation_per_slot[i]) + (i < 3 ? ",\n" : "\n");
    }
    out += "  ],\n";
    out += "  \"allow_background_input\": " + std::string(text_of(p.allow_background_input)) + "\n";
    out += "}";
    return out;
}

Result<ControllerRemapProfile> read_profile_json(const json::Value& v) {
    auto f = json::Fields::open(v, kTypeName,
                                {"swap_ab", "swap_xy", "deadzone_pct", "target_emulation",
                                 "button_overrides", "outer_threshold_pct", "response_curve",
                                 "prefer_raw_hid", "emulation_per_slot", "allow_background_input"},
                                0);
    if (!f) return std::move(f).take_error();
    ControllerRemapProfile p;
    for (Status s :
         {read_field(*f, "swap_ab", p.swap_ab, json::read_bool),
          read_field(*f, "swap_xy", p.swap_xy, json::read_bool),
          read_field(*f, "deadzone_pct", p.deadzone_pct, read_u8),
          read_field(*f, "target_emulation", p.target_emulation, read_u8),
          read_field(*f, "button_overrides", p.button_overrides, read_overrides),
          read_field(*f, "outer_threshold_pct", p.outer_threshold_pct, read_u8),
          read_field(*f, "response_curve", p.response_curve, read_u8),
          read_field(*f, "prefer_raw_hid", p.prefer_raw_hid, json::read_bool),
          read_field(*f, "emulation_per_slot", p.emulation_per_slot, read_emulations),
          read_field(*f, "allow_background_input", p.allow_background_input, json::read_bool)}) {
        if (!s) return std::move(s).take_error();
    }
    return p;
}

Result<ControllerRemapProfile> parse_profile_json(std::string_view text) {
    auto v = json::parse_strict(text);
    if (!v) return std::move(v).take_error();
    return read_profile_json(*v);
}

std::optional<ControllerRemapProfile> load_profile_from_path(const fs::path& path) {
    auto text = read_file_bounded(path, kMaxProfileBytes);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto p = parse_profile_json(*text);
    if (!p) return std::nullopt;
    return std::move(*p);
}

Status save_profile_to_path(const fs::path& path, const ControllerRemapProfile& profile) {
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            return fail("Failed creating profile dir " + quoted_path(parent) + ": " +
                        os_error_text(ec));
        }
    }
    const std::string bytes = profile_to_pretty_json(profile);
    fs::path temp = path;
    temp.replace_extension("json." + std::to_string(::getpid()) + ".tmp");

    std::lock_guard lock(save_mutex());
    if (int err = write_file(temp, bytes)) {
        return fail("Failed writing temp profile " + quoted_path(temp) + ": " + os_error_text(err));
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (!ec) return ok();
    const int err = write_file(path, bytes);
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (err) {
        return fail("Failed saving controller profile " + quoted_path(path) + ": " +
                    os_error_text(err));
    }
    return ok();
}

fs::path profile_file_path() {
    const fs::path fallback = "controller_profiles.json";
    if (const char* v = std::getenv("LOCALAPPDATA")) {
        if (is_blank(v) || !is_valid_utf8(v)) return fallback;
    }
    const fs::path dir = paths::localappdata_dir();
    if (dir.empty()) return fallback;
    return dir / "VellHarbor" / "controller_profiles.json";
}

void apply_profile(UniversalGamepadState& s, const ControllerRemapProfile& p) {
    auto swap_bits = [&s](uint32_t a, uint32_t b) {
        const bool has_a = s.buttons & a, has_b = s.buttons & b;
        s.buttons &= ~(a | b);
        if (has_a) s.buttons |= b;
        if (has_b) s.buttons |= a;
    };
    if (p.swap_ab) swap_bits(button::south, button::east);
    if (p.swap_xy) swap_bits(button::west, button::north);
    if (!p.button_overrides.empty()) {
        // Every entry is judged against the same buttons, so pairs exchange
        // buttons and the order of entries does not matter.
        const uint32_t c = s.buttons;
        uint32_t from = 0, to = 0;
        for (const auto& [key, value] : p.button_overrides) {
            auto k = button_name_to_bit(key);
            auto v = button_name_to_bit(value);
            if (!k || !v) continue;
            from |= *k;
            if (c & *k) to |= *v;
        }
        s.buttons = to | (c & ~from);
    }
    const float dz = static_cast<float>(std::min<uint8_t>(p.deadzone_pct, 40)) / 100.0f;
    const float outer =
        p.outer_threshold_pct == 0
            ? 1.0f
            : static_cast<float>(std::clamp<uint8_t>(p.outer_threshold_pct, 85, 100)) / 100.0f;
    if (p.response_curve == 0 && dz == 0.0f && outer == 1.0f) return;
    shape_stick(s.lx, s.ly, dz, outer, p.response_curve);
    shape_stick(s.rx, s.ry, dz, outer, p.response_curve);
}

}  // namespace vh::gamepads
