#include "reach/shortcode_record.hpp"

#include "util/json_write.hpp"

namespace vh::shortcode {
namespace {

Result<std::vector<std::string>> read_string_list(const json::Value& value) {
    return json::read_array(value, json::read_string);
}

// A field that may be missing, in which case it takes its empty value; when
// present it must have the field's type (null included).
template <class T, class Reader>
Result<T> defaulted(const json::Fields& fields, std::string_view name, Reader read) {
    const json::Value* v = fields.find(name);
    if (v == nullptr) return T{};
    return read(*v);
}

}  // namespace

Result<std::string> write_shortcode_record(const ShortCodeRecord& r) {
    json::Writer w;
    w.begin_object();
    w.field("v", r.v).field("code", r.code).field("tunnel_url", r.tunnel_url);
    w.key("lan_ips").begin_array();
    for (const auto& ip : r.lan_ips) w.value(ip);
    w.end_array();
    w.key("vpn_ips").begin_array();
    for (const auto& ip : r.vpn_ips) w.value(ip);
    w.end_array();
    w.field("http_port", r.http_port).field("udp_port", r.udp_port);
    w.field("hostname", r.hostname).field("version", r.version).field("ts_sec", r.ts_sec);
    w.end_object();
    return std::move(w).take();
}

Result<ShortCodeRecord> read_shortcode_record(const json::Value& value) {
    auto f = json::Fields::open(value, "struct ShortCodeRecord",
                                {"v", "code", "tunnel_url", "lan_ips", "vpn_ips", "http_port",
                                 "udp_port", "hostname", "version", "ts_sec"});
    if (!f) return std::move(f).take_error();
    ShortCodeRecord r;
    auto v = f->required("v", json::read_integer<std::uint8_t>);
    if (!v) return std::move(v).take_error();
    auto code = f->required("code", json::read_string);
    if (!code) return std::move(code).take_error();
    auto tunnel = f->required("tunnel_url", json::read_string);
    if (!tunnel) return std::move(tunnel).take_error();
    auto lan = defaulted<std::vector<std::string>>(*f, "lan_ips", read_string_list);
    if (!lan) return std::move(lan).take_error();
    auto vpn = defaulted<std::vector<std::string>>(*f, "vpn_ips", read_string_list);
    if (!vpn) return std::move(vpn).take_error();
    auto http_port = f->required("http_port", json::read_integer<std::uint16_t>);
    if (!http_port) return std::move(http_port).take_error();
    auto udp_port = f->required("udp_port", json::read_integer<std::uint16_t>);
    if (!udp_port) return std::move(udp_port).take_error();
    auto hostname = f->required("hostname", json::read_string);
    if (!hostname) return std::move(hostname).take_error();
    auto version = defaulted<std::string>(*f, "version", json::read_string);
    if (!version) return std::move(version).take_error();
    auto ts = f->required("ts_sec", json::read_integer<std::uint64_t>);
    if (!ts) return std::move(ts).take_error();
    r.v = *v;
    r.code = std::move(*code);
    r.tunnel_url = std::move(*tunnel);
    r.lan_ips = std::move(*lan);
    r.vpn_ips = std::move(*vpn);
    r.http_port = *http_port;
    r.udp_port = *udp_port;
    r.hostname = std::move(*hostname);
    r.version = std::move(*version);
    r.ts_sec = *ts;
    return r;
}

Result<ShortCodeRecord> parse_shortcode_record(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return std::move(value).take_error();
    return read_shortcode_record(*value);
}

}  // namespace vh::shortcode
