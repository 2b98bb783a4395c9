#include "protocol/live_config.hpp"

#include "util/json_write.hpp"

namespace vh::protocol {

namespace json = vh::json;

std::string write_live_config_update(const LiveConfigUpdate& u) {
    json::Writer w;
    w.begin_object();
    w.field("bitrate_kbps", u.bitrate_kbps).field("target_fps", u.target_fps);
    w.field("codec", u.codec).field("jpeg_444", u.jpeg_444);
    w.field("target_emulation", u.target_emulation).field("display_id", u.display_id);
    w.field("request_keyframe", u.request_keyframe);
    w.end_object();
    return std::move(w).take();
}

vh::Result<LiveConfigUpdate> read_live_config_update(const json::Value& value) {
    // In the array form the first six are required (null allowed) and the
    // seventh may be left out.
    auto f = json::Fields::open(value, "struct LiveConfigUpdate",
                                {"bitrate_kbps", "target_fps", "codec", "jpeg_444",
                                 "target_emulation", "display_id", "request_keyframe"},
                                6);
    if (!f) return std::move(f).take_error();
    LiveConfigUpdate u;
    auto bitrate = f->optional("bitrate_kbps", json::read_integer<std::uint32_t>);
    if (!bitrate) return std::move(bitrate).take_error();
    u.bitrate_kbps = *bitrate;
    auto fps = f->optional("target_fps", json::read_integer<std::uint32_t>);
    if (!fps) return std::move(fps).take_error();
    u.target_fps = *fps;
    auto codec = f->optional("codec", json::read_integer<std::uint8_t>);
    if (!codec) return std::move(codec).take_error();
    u.codec = *codec;
    auto jpeg_444 = f->optional("jpeg_444", json::read_bool);
    if (!jpeg_444) return std::move(jpeg_444).take_error();
    u.jpeg_444 = *jpeg_444;
    auto emulation = f->optional("target_emulation", json::read_integer<std::uint8_t>);
    if (!emulation) return std::move(emulation).take_error();
    u.target_emulation = *emulation;
    auto display = f->optional("display_id", json::read_integer<std::uint64_t>);
    if (!display) return std::move(display).take_error();
    u.display_id = *display;
    // Not an optional field: absent means false, but null is a wrong type.
    if (f->find("request_keyframe") != nullptr) {
        auto keyframe = f->required("request_keyframe", json::read_bool);
        if (!keyframe) return std::move(keyframe).take_error();
        u.request_keyframe = *keyframe;
    }
    return u;
}

vh::Result<LiveConfigUpdate> parse_live_config_update(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return std::move(value).take_error();
    return read_live_config_update(*value);
}

vh::Result<LiveConfigUpdate> parse_live_config_update(std::span<const std::uint8_t> bytes) {
    return parse_live_config_update(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vh::protocol
