#include "web/ws_stream_messages.hpp"

#include "util/json_strict.hpp"
#include "util/unicode.hpp"

namespace vh::web_server {
namespace {

// Generic JSON: nlohmann::json keeps objects in a std::map, so every object,
// a ping's echoed "t" included, is written with its keys in byte order.
nlohmann::json sorted(const json::Value& value) {
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, member] : value.items()) out[key] = sorted(member);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value) out.push_back(sorted(element));
        return out;
    }
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) return value.get<double>();
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>();
    return nullptr;
}

std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const json::Value& member_or_null(const json::Value& object, const char* key) {
    static const json::Value null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

bool is_loopback(const platform::UdpAddress& a) {
    if (!a.v6) return a.ip[0] == 127;
    for (std::size_t i = 0; i < 15; ++i)
        if (a.ip[i] != 0) return false;
    return a.ip[15] == 1;
}

ViewerP2pOffer read_p2p_offer(const json::Value& message) {
    ViewerP2pOffer offer;
    const json::Value& list = member_or_null(message, "candidates");
    if (!list.is_array()) return offer;
    std::size_t looked_at = 0;
    for (const json::Value& element : list) {
        if (looked_at++ == kMaxP2pOfferCandidates) break;
        if (!element.is_string()) continue;
        const std::string& text = element.get_ref<const std::string&>();
        const auto address = platform::UdpAddress::parse(trim_white_space(text));
        if (!address) continue;
        if (is_loopback(*address)) offer.include_loopback = true;
        offer.candidates.push_back(*address);
    }
    return offer;
}

}  // namespace

std::string kick_text() {
    return std::string(R"({"type":"error","message":")") + host::kKickMessage + "\"}";
}

std::optional<ViewerText> read_viewer_text(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value& message = *parsed;
    const json::Value& type_value = member_or_null(message, "type");
    if (!type_value.is_string()) return std::nullopt;
    const std::string& type = type_value.get_ref<const std::string&>();

    if (type == "pli") return ViewerKeyframeRequest{};
    if (type == "ping") {
        ViewerPing ping;
        const json::Value& rtt = member_or_null(message, "rtt_ms");
        // Any number a float holds (the engine clamps it to its range); one
        // beyond the float range is no time and is left out, as a non-number is.
        if (rtt.is_number()) {
            if (auto ms = json::read_f32(rtt)) ping.rtt_ms = *ms;
        }
        const auto t = message.find("t");
        ping.t = t == message.end() ? nlohmann::json(0) : sorted(*t);
        return ping;
    }
    if (type == "gamepad") {
        auto state = gamepads::read_state_json(member_or_null(message, "state"));
        if (!state) return std::nullopt;
        return ViewerGamepad{*state};
    }
    if (type == "mouse_kb") {
        auto event = protocol::read_mouse_kb_event(member_or_null(message, "event"));
        if (!event) return std::nullopt;
        return ViewerMouseKb{*event};
    }
    if (type == "clipboard") {
        const json::Value& clip = member_or_null(message, "text");
        if (!clip.is_string()) return std::nullopt;
        return ViewerClipboard{clip.get<std::string>()};
    }
    if (type == "p2p_offer") return read_p2p_offer(message);
    if (type == "live_config") {
        auto update = protocol::read_live_config_update(member_or_null(message, "config"));
        if (!update) return std::nullopt;
        return ViewerLiveConfig{*update};
    }
    if (type == "ws_video_mode") {
        const json::Value& enabled = member_or_null(message, "enabled");
        return ViewerVideoMode{enabled.is_boolean() && !enabled.get<bool>()};
    }
    return std::nullopt;
}

std::string start_permissions_text(uint64_t active_display, std::size_t displays,
                                   const host::PeerPermissions& rights) {
    nlohmann::json out = {{"type", "permissions"},       {"active_display", active_display},
                          {"displays", displays},        {"gamepad", rights.gamepad},
                          {"keyboard", rights.keyboard}, {"mouse", rights.mouse}};
    return dump(out);
}

std::string permissions_text(const host::PeerControlPermissions& change) {
    nlohmann::json out = {{"type", "permissions"},
                          {"gamepad", change.gamepad},
                          {"keyboard", change.keyboard},
                          {"mouse", change.mouse}};
    return dump(out);
}

std::string clipboard_text(std::string_view text) {
    nlohmann::json out = {{"type", "clipboard"}, {"text", std::string(text)}};
    return dump(out);
}

std::string pong_text(const nlohmann::json& t) {
    nlohmann::json out = {{"type", "pong"}, {"t", t}};
    return dump(out);
}

std::string p2p_answer_text(const std::vector<platform::UdpAddress>& candidates, uint64_t peer_id,
                            uint16_t udp_port) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : candidates) list.push_back(c.to_string());
    nlohmann::json out = {{"type", "p2p_answer"},
                          {"candidates", std::move(list)},
                          {"peer_id", peer_id},
                          {"udp_port", udp_port}};
    return dump(out);
}

}  // namespace vh::web_server
