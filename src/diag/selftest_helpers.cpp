#include "diag/selftest_helpers.hpp"

#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "protocol/ws_media.hpp"

namespace vh::selftest {

std::string h264_profile_name(uint8_t profile_idc) {
    switch (profile_idc) {
        case 66:
            return "Baseline";
        case 77:
            return "Main";
        case 88:
            return "Extended";
        case 100:
            return "High";
        case 110:
            return "High 10";
        case 122:
            return "High 4:2:2";
        case 244:
            return "High 4:4:4";
        default:
            return "Other";
    }
}

std::optional<SpsProfile> detect_h264_sps_profile(std::span<const uint8_t> bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i + 4 < n; ++i) {
        std::size_t j = 0;
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            j = i + 3;
        } else if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1) {
            j = i + 4;
        } else {
            continue;
        }
        if (j + 3 >= n) continue;
        if ((bytes[j] & 0x1F) != 7) continue;
        return SpsProfile{bytes[j + 1], bytes[j + 2], bytes[j + 3],
                          h264_profile_name(bytes[j + 1])};
    }
    return std::nullopt;
}

std::string sps_text(const SpsProfile& sps) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X", sps.profile_idc, sps.constraint_flags,
                  sps.level_idc);
    return sps.profile_name + " (avc1." + hex + ")";
}

namespace {

// A double in the self-test's report form: the shortest text that reads back
// as the same value, with ".0" for whole numbers.
std::string float_text(double value) {
    char buffer[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value) break;
    }
    std::string text = buffer;
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

PongVerdict verify_float_pong(std::string_view text, double expected) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return false;
    const auto type = value.find("type");
    if (type == value.end() || !type->is_string() || type->get<std::string>() != "pong")
        return false;
    std::optional<double> t;
    if (const auto it = value.find("t"); it != value.end() && it->is_number())
        t = it->get<double>();
    if (t && std::fabs(*t - expected) < 0.000001) return true;
    return fail("Float ping regression: expected pong t=" + float_text(expected) + ", got " +
                (t ? "Some(" + float_text(*t) + ")" : std::string("None")) +
                " (raw=" + std::string(text) + ")");
}

std::vector<uint8_t> encode_ws_pad_message(const gamepads::UniversalGamepadState& state) {
    const auto message = protocol::write_ws_pad_state(gamepads::encode_pad_wire(state));
    return {message.begin(), message.end()};
}

std::vector<int16_t> make_test_tone() {
    std::vector<int16_t> samples(960);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float x = static_cast<float>(i) * 0.1f;
        float v = std::sin(x) * 12000.0f;
        v = std::clamp(v, -32768.0f, 32767.0f);
        samples[i] = static_cast<int16_t>(v);  // toward zero
    }
    return samples;
}

std::string random_selftest_pin() {
    // 4,294,000,000 is the largest multiple of 10^6 that a u32 reaches; values
    // at or above it are drawn again so that every PIN is equally likely.
    constexpr uint32_t kLimit = 4'294'000'000u;
    uint32_t value = kLimit;
    while (value >= kLimit) {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
            std::random_device device;
            value = device();
        }
    }
    char pin[8];
    std::snprintf(pin, sizeof pin, "%06u", value % 1'000'000u);
    return pin;
}

std::string ms2(double value) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

float average_ms(const std::vector<float>& values) {
    if (values.empty()) return 0.0f;
    float sum = 0.0f;
    for (float v : values) sum += v;
    return sum / static_cast<float>(values.size());
}

std::string slot_list_text(const std::vector<std::pair<uint8_t, std::string>>& slots) {
    std::string out = "[";
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (i) out += ", ";
        out += '(';
        out += std::to_string(slots[i].first);
        out += ", \"";
        out += slots[i].second;
        out += "\")";
    }
    return out + "]";
}

std::string hex4(uint16_t value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04X", value);
    return buffer;
}

std::string hex_upper(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", value);
    return buffer;
}

std::string option_text(const std::optional<uint8_t>& value) {
    return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

}  // namespace vh::selftest
