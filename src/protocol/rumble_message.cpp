#include "protocol/rumble_message.hpp"

#include "util/json_write.hpp"

namespace vh::protocol {

namespace json = vh::json;

std::string write_rumble_message(const RumbleMessage& m) {
    json::Writer w;
    w.begin_object().field("slot", m.slot).field("large_motor", m.large_motor);
    w.field("small_motor", m.small_motor).end_object();
    return std::move(w).take();
}

vh::Result<RumbleMessage> read_rumble_message(const json::Value& value) {
    auto f =
        json::Fields::open(value, "struct RumbleMessage", {"slot", "large_motor", "small_motor"});
    if (!f) return std::move(f).take_error();
    auto slot = f->required("slot", json::read_integer<std::uint8_t>);
    if (!slot) return std::move(slot).take_error();
    auto large = f->required("large_motor", json::read_integer<std::uint8_t>);
    if (!large) return std::move(large).take_error();
    auto small = f->required("small_motor", json::read_integer<std::uint8_t>);
    if (!small) return std::move(small).take_error();
    return RumbleMessage{*slot, *large, *small};
}

vh::Result<RumbleMessage> parse_rumble_message(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return std::move(value).take_error();
    return read_rumble_message(*value);
}

vh::Result<RumbleMessage> parse_rumble_message(std::span<const std::uint8_t> bytes) {
    return parse_rumble_message(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vh::protocol
