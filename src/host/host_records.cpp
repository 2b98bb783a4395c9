/*
 * Reads the hosting settings from JSON, writes the settings and the status snapshot as JSON, and
 * serves the payloads of cached video frames. Reading runs the text through the strict parser and
 * then a key-by-key reader, which yields either a complete HostConfig or the first error. The
 * writers stream their keys into a json::Writer in a fixed order and keep no state. A cached entry
 * draws on a shared frame with its plan or on bytes it was given, and write() hides which from its
 * callers.
 */
#include "host/host_records.hpp"

#include "util/unicode.hpp"

namespace vh::host {
namespace {

constexpr std::string_view kHostConfigType = "struct HostConfig";

// A key with a default: absent gives the default, anything present (null
// included) must read as the key's type.
template <class T, class Reader>
Result<T> defaulted(const json::Fields& fields, std::string_view name, T fallback, Reader read) {
    const json::Value* v = fields.find(name);
    if (v == nullptr) return fallback;
    return read(*v);
}

}  // namespace

// Fills a local HostConfig key by key and returns at the first failure, so a caller never receives
// a half-read one. A new key has to be added to the list below, to the reads in the struct's
// order, and to write_host_config.
Result<HostConfig> read_host_config(const json::Value& value) {
    auto f = json::Fields::open(value, kHostConfigType,
                                {"display_id",
                                 "target_width",
                                 "target_height",
                                 "target_fps",
                                 "bitrate_kbps",
                                 "auto_bitrate",
                                 "prefer_h264",
                                 "jpeg_444",
                                 "enable_audio",
                                 "enable_internet_tunnel",
                                 "allow_file_share",
                                 "allow_guest_gamepad",
                                 "allow_guest_keyboard",
                                 "allow_guest_mouse",
                                 "exclusive_host_input",
                                 "allow_clipboard_sync",
                                 "pin",
                                 "http_port",
                                 "udp_port",
                                 "relay_url",
                                 "relay_room"});
    if (!f) return std::move(f).take_error();

    // The initialisers of HostConfig fill no gap here, since each field is overwritten or the read
    // fails: a missing target_fps is an error, not 60.
    HostConfig c;
    // Each key in declaration order, so the first bad or missing key is the one named.
#define VH_REQUIRED(field, reader)                \
    do {                                          \
        auto r = f->required(#field, reader);     \
        if (!r) return std::move(r).take_error(); \
        c.field = std::move(*r);                  \
    } while (0)
// The key is the member's own name through #field, so renaming a member changes the JSON it reads.
// The fallback is given separately and equals the member's initialiser; change both together.
#define VH_DEFAULTED(field, fallback)                                    \
    do {                                                                 \
        auto r = defaulted<bool>(*f, #field, fallback, json::read_bool); \
        if (!r) return std::move(r).take_error();                        \
        c.field = *r;                                                    \
    } while (0)

    VH_REQUIRED(display_id, json::read_integer<uint64_t>);
    VH_REQUIRED(target_width, json::read_integer<uint32_t>);
    VH_REQUIRED(target_height, json::read_integer<uint32_t>);
    VH_REQUIRED(target_fps, json::read_integer<uint32_t>);
    VH_REQUIRED(bitrate_kbps, json::read_integer<uint32_t>);
    VH_REQUIRED(auto_bitrate, json::read_bool);
    VH_REQUIRED(prefer_h264, json::read_bool);
    VH_REQUIRED(jpeg_444, json::read_bool);
    VH_REQUIRED(enable_audio, json::read_bool);
    VH_DEFAULTED(enable_internet_tunnel, true);
    VH_DEFAULTED(allow_file_share, true);
    VH_DEFAULTED(allow_guest_gamepad, true);
    VH_DEFAULTED(allow_guest_keyboard, true);
    VH_DEFAULTED(allow_guest_mouse, true);
    VH_DEFAULTED(exclusive_host_input, false);
    VH_DEFAULTED(allow_clipboard_sync, true);
    // Required keys resume after the defaulted run because the order follows the struct; grouping
    // them by kind would change which error comes first.
    VH_REQUIRED(pin, json::read_string);
    VH_REQUIRED(http_port, json::read_integer<uint16_t>);
    VH_REQUIRED(udp_port, json::read_integer<uint16_t>);
    VH_REQUIRED(relay_url, json::read_string);
    VH_REQUIRED(relay_room, json::read_string);
#undef VH_REQUIRED
#undef VH_DEFAULTED
    return c;
}

Result<HostConfig> parse_host_config(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return std::move(value).take_error();
    return read_host_config(*value);
}

// Writes the keys that have defaults as well, so the output holds everything read_host_config asks
// for.
void write_host_config(json::Writer& out, const HostConfig& c) {
    out.begin_object()
        .field("display_id", c.display_id)
        .field("target_width", c.target_width)
        .field("target_height", c.target_height)
        .field("target_fps", c.target_fps)
        .field("bitrate_kbps", c.bitrate_kbps)
        .field("auto_bitrate", c.auto_bitrate)
        .field("prefer_h264", c.prefer_h264)
        .field("jpeg_444", c.jpeg_444)
        .field("enable_audio", c.enable_audio)
        .field("enable_internet_tunnel", c.enable_internet_tunnel)
        .field("allow_file_share", c.allow_file_share)
        .field("allow_guest_gamepad", c.allow_guest_gamepad)
        .field("allow_guest_keyboard", c.allow_guest_keyboard)
        .field("allow_guest_mouse", c.allow_guest_mouse)
        .field("exclusive_host_input", c.exclusive_host_input)
        .field("allow_clipboard_sync", c.allow_clipboard_sync)
        .field("pin", c.pin)
        .field("http_port", c.http_port)
        .field("udp_port", c.udp_port)
        .field("relay_url", c.relay_url)
        .field("relay_room", c.relay_room)
        .end_object();
}

// Returns a string of its own and leaves config.pin as stored, so " 42 " is used as "42" here yet
// still goes out with its blanks in write_host_config.
std::string session_pin(const HostConfig& config) {
    return std::string(trim_white_space(config.pin));
}

namespace {

void write_texts(json::Writer& out, std::string_view key, const std::vector<std::string>& texts) {
    out.key(key).begin_array();
    for (const auto& t : texts) out.value(t);
    out.end_array();
}

}  // namespace

// Writes one whole object with no key before it, which lets write_host_telemetry use it as an
// array element.
void write_session_peer_info(json::Writer& out, const SessionPeerInfo& p) {
    out.begin_object().field("peer_id", p.peer_id).field("transport", p.transport);
    out.field("rtt_ms", p.rtt_ms).key("pad_slots").begin_array();
    for (uint8_t slot : p.pad_slots) out.value(slot);
    out.end_array()
        .field("allow_gamepad", p.allow_gamepad)
        .field("allow_keyboard", p.allow_keyboard)
        .field("allow_mouse", p.allow_mouse)
        .end_object();
}

void write_host_telemetry(json::Writer& out, const HostTelemetry& t) {
    out.begin_object()
        .field("hosting", t.hosting)
        .field("encoder_name", t.encoder_name)
        .field("capture_backend", t.capture_backend)
        .field("width", t.width)
        .field("height", t.height)
        .field("fps", t.fps)
        .field("encode_ms", t.encode_ms)
        .field("capture_ms", t.capture_ms)
        .field("bitrate_kbps", t.bitrate_kbps)
        .field("udp_clients", t.udp_clients)
        .field("ws_clients", t.ws_clients)
        .field("frames_sent", t.frames_sent)
        .field("audio_packets_sent", t.audio_packets_sent);
    // The chain breaks off here because write_texts takes the writer itself. The object stays open
    // until the last line, so these calls must keep their order.
    write_texts(out, "active_virtual_pads", t.active_virtual_pads);
    write_texts(out, "local_ips", t.local_ips);
    write_texts(out, "vpn_ips", t.vpn_ips);
    out.field("stun_public_addr", t.stun_public_addr)
        .field("tunnel_available", t.tunnel_available)
        .field("tunnel_status", t.tunnel_status)
        .field("vell_code", t.vell_code)
        .field("short_code", t.short_code)
        .field("optim_summary", t.optim_summary)
        .field("internet_url", t.internet_url)
        .field("tunnel_error", t.tunnel_error);
    // The key differs from the member's name, so renaming one does not rename the other.
    // refresh_session_telemetry stores the same labels here as in active_virtual_pads.
    write_texts(out, "active_vigem_slots", t.active_virtual_pad_slots);
    out.key("active_peers").begin_array();
    for (const auto& p : t.active_peers) write_session_peer_info(out, p);
    out.end_array().end_object();
}

std::string optim_summary_text(const OptimisationsApplied& applied) {
    std::string out;
    // The separator goes in only before a second or later part: gpu_priority and auto_bitrate
    // alone give "GPU +7 · Auto-Bitrate".
    const auto add = [&](std::string_view part) {
        if (!out.empty()) out += " · ";
        out += part;
    };
    if (applied.power_throttling_opt_out) add("Anti-EcoQoS");
    if (applied.media_thread_boost) add("Nice -10 media threads");
    if (applied.gpu_priority) add("GPU +7");
    if (applied.auto_bitrate) add("Auto-Bitrate");
    return out.empty() ? "—" : out;
}

// A shared frame takes precedence over given bytes, as it does in size(), so an index always
// counts within the same source.
void CachedFragments::write(size_t index, Payload& out) const {
    if (!frame_) {
        out = given_[index];
        return;
    }
    // write_fragment_payload gets a bare pointer, so the buffer must have the payload's size
    // beforehand. resize keeps the capacity, which lets a caller reuse one buffer over many calls.
    out.resize(protocol::fragment_payload_size(*frame_, plan_, index));
    protocol::write_fragment_payload(*frame_, plan_, index, out.data());
}

bool CachedFragments::operator==(const std::vector<Payload>& payloads) const {
    // Equal counts are checked first because the loop runs to payloads.size() and write() needs an
    // index below our own size().
    if (payloads.size() != size()) return false;
    Payload mine;
    for (size_t i = 0; i < payloads.size(); ++i) {
        write(i, mine);
        if (mine != payloads[i]) return false;
    }
    return true;
}

}  // namespace vh::host
