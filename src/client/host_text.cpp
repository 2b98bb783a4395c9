#include "client/host_text.hpp"

#include "util/json_strict.hpp"
#include "util/unicode.hpp"

namespace vh::client {
namespace {

using json::Value;

const Value* member(const Value& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<uint64_t> non_negative_integer(const Value* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    if (v->is_number_integer()) {
        const int64_t i = v->get<int64_t>();
        if (i >= 0) return uint64_t(i);
    }
    return std::nullopt;
}

bool bool_or_true(const Value& object, const char* name) {
    const Value* v = member(object, name);
    return v && v->is_boolean() ? v->get<bool>() : true;
}

HostPong read_pong(const Value& message) {
    HostPong pong;
    const Value* t = member(message, "t");
    if (t && t->is_number()) {
        const double sent_ms = t->get<double>();
        if (sent_ms > 0) pong.sent_ms = sent_ms;
    }
    return pong;
}

HostP2pAnswer read_p2p_answer(const Value& message) {
    HostP2pAnswer answer;
    answer.peer_id = non_negative_integer(member(message, "peer_id"));
    const Value* candidates = member(message, "candidates");
    if (!candidates || !candidates->is_array()) return answer;
    std::size_t index = 0;
    for (const Value& c : *candidates) {
        if (index++ >= kMaxHostCandidates) break;
        if (!c.is_string()) continue;
        const std::string& text = c.get_ref<const std::string&>();
        if (auto address = platform::UdpAddress::parse(trim_white_space(text)))
            answer.candidates.push_back(*address);
    }
    return answer;
}

HostPermissions read_permissions(const Value& message) {
    HostPermissions rights;
    rights.gamepad = bool_or_true(message, "gamepad");
    rights.keyboard = bool_or_true(message, "keyboard");
    rights.mouse = bool_or_true(message, "mouse");
    rights.displays = non_negative_integer(member(message, "displays"));
    rights.active_display = non_negative_integer(member(message, "active_display"));
    rights.lists_displays = member(message, "displays") != nullptr;
    return rights;
}

}  // namespace

std::optional<HostText> read_host_text(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Value* type_value = member(*parsed, "type");
    if (!type_value || !type_value->is_string()) return std::nullopt;
    const std::string& type = type_value->get_ref<const std::string&>();
    if (type == "pong") return read_pong(*parsed);
    if (type == "error") {
        const Value* m = member(*parsed, "message");
        return HostError{m && m->is_string() ? m->get<std::string>()
                                             : std::string(kDefaultRefusalText)};
    }
    if (type == "clipboard") {
        const Value* t = member(*parsed, "text");
        if (!t || !t->is_string()) return std::nullopt;
        return HostClipboard{t->get<std::string>()};
    }
    if (type == "p2p_answer") return read_p2p_answer(*parsed);
    if (type == "permissions") return read_permissions(*parsed);
    return std::nullopt;
}

}  // namespace vh::client
