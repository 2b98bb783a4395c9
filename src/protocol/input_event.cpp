#include "protocol/input_event.hpp"

#include "util/json_write.hpp"

namespace vh::protocol {
namespace {

namespace json = vh::json;

struct WriteFields {
    json::Writer& w;
    void operator()(const MouseMoveAbs& e) const {
        w.key("MouseMoveAbs").begin_object().field("x_norm", e.x_norm).field("y_norm", e.y_norm);
    }
    void operator()(const MouseMoveRel& e) const {
        w.key("MouseMoveRel").begin_object().field("dx", e.dx).field("dy", e.dy);
    }
    void operator()(const MouseButton& e) const {
        w.key("MouseButton").begin_object().field("button", e.button).field("down", e.down);
    }
    void operator()(const MouseWheel& e) const {
        w.key("MouseWheel").begin_object().field("delta_y", e.delta_y).field("delta_x", e.delta_x);
    }
    void operator()(const Key& e) const {
        w.key("Key").begin_object().field("vk", e.vk).field("scan", e.scan);
        w.field("down", e.down).field("extended", e.extended);
    }
};

// Reads two fields through one reader each; the variants are small enough that
// spelling each out keeps the error order (declaration order) obvious.
vh::Result<MouseKbEvent> read_move_abs(const json::Value& v) {
    auto f = json::Fields::open(v, "struct MouseMoveAbs", {"x_norm", "y_norm"});
    if (!f) return std::move(f).take_error();
    auto x = f->required("x_norm", json::read_f32);
    if (!x) return std::move(x).take_error();
    auto y = f->required("y_norm", json::read_f32);
    if (!y) return std::move(y).take_error();
    return MouseKbEvent{MouseMoveAbs{*x, *y}};
}

vh::Result<MouseKbEvent> read_move_rel(const json::Value& v) {
    auto f = json::Fields::open(v, "struct MouseMoveRel", {"dx", "dy"});
    if (!f) return std::move(f).take_error();
    auto dx = f->required("dx", json::read_integer<std::int32_t>);
    if (!dx) return std::move(dx).take_error();
    auto dy = f->required("dy", json::read_integer<std::int32_t>);
    if (!dy) return std::move(dy).take_error();
    return MouseKbEvent{MouseMoveRel{*dx, *dy}};
}

vh::Result<MouseKbEvent> read_button(const json::Value& v) {
    auto f = json::Fields::open(v, "struct MouseButton", {"button", "down"});
    if (!f) return std::move(f).take_error();
    auto button = f->required("button", json::read_integer<std::uint8_t>);
    if (!button) return std::move(button).take_error();
    auto down = f->required("down", json::read_bool);
    if (!down) return std::move(down).take_error();
    return MouseKbEvent{MouseButton{*button, *down}};
}

vh::Result<MouseKbEvent> read_wheel(const json::Value& v) {
    auto f = json::Fields::open(v, "struct MouseWheel", {"delta_y", "delta_x"});
    if (!f) return std::move(f).take_error();
    auto dy = f->required("delta_y", json::read_integer<std::int16_t>);
    if (!dy) return std::move(dy).take_error();
    auto dx = f->required("delta_x", json::read_integer<std::int16_t>);
    if (!dx) return std::move(dx).take_error();
    return MouseKbEvent{MouseWheel{*dy, *dx}};
}

vh::Result<MouseKbEvent> read_key(const json::Value& v) {
    auto f = json::Fields::open(v, "struct Key", {"vk", "scan", "down", "extended"});
    if (!f) return std::move(f).take_error();
    auto vk = f->required("vk", json::read_integer<std::uint16_t>);
    if (!vk) return std::move(vk).take_error();
    auto scan = f->required("scan", json::read_integer<std::uint16_t>);
    if (!scan) return std::move(scan).take_error();
    auto down = f->required("down", json::read_bool);
    if (!down) return std::move(down).take_error();
    auto extended = f->required("extended", json::read_bool);
    if (!extended) return std::move(extended).take_error();
    return MouseKbEvent{Key{*vk, *scan, *down, *extended}};
}

}  // namespace

std::string write_mouse_kb_event(const MouseKbEvent& event) {
    json::Writer w;
    w.begin_object();
    std::visit(WriteFields{w}, event);
    w.end_object().end_object();
    return std::move(w).take();
}

vh::Result<MouseKbEvent> read_mouse_kb_event(const json::Value& value) {
    auto variant =
        json::read_variant(value, "MouseKbEvent",
                           {"MouseMoveAbs", "MouseMoveRel", "MouseButton", "MouseWheel", "Key"});
    if (!variant) return std::move(variant).take_error();
    const json::Value& fields = *variant->payload;
    switch (variant->index) {
        case 0:
            return read_move_abs(fields);
        case 1:
            return read_move_rel(fields);
        case 2:
            return read_button(fields);
        case 3:
            return read_wheel(fields);
        default:
            return read_key(fields);
    }
}

vh::Result<MouseKbEvent> parse_mouse_kb_event(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return std::move(value).take_error();
    return read_mouse_kb_event(*value);
}

vh::Result<MouseKbEvent> parse_mouse_kb_event(std::span<const std::uint8_t> bytes) {
    return parse_mouse_kb_event(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vh::protocol
