#include "host/lan_discovered_host.hpp"

namespace vh::host {

Result<DiscoveredHost> read_discovered_host(const json::Value& value) {
    auto f = json::Fields::open(value, "struct DiscoveredHost",
                                {"hostname", "ip", "http_port", "udp_port", "gpu_name", "width",
                                 "height", "pin_required", "vell_code", "version", "last_seen_ms"});
    if (!f) return std::move(f).take_error();
    DiscoveredHost h;
    const auto take = [&f](std::string_view name, auto read, auto& into) -> Status {
        auto r = f->required(name, read);
        if (!r) return std::move(r).take_error();
        into = std::move(*r);
        return {};
    };
    Status s = take("hostname", json::read_string, h.hostname);
    if (s) s = take("ip", json::read_string, h.ip);
    if (s) s = take("http_port", json::read_integer<uint16_t>, h.http_port);
    if (s) s = take("udp_port", json::read_integer<uint16_t>, h.udp_port);
    if (s) s = take("gpu_name", json::read_string, h.gpu_name);
    if (s) s = take("width", json::read_integer<uint32_t>, h.width);
    if (s) s = take("height", json::read_integer<uint32_t>, h.height);
    if (s) s = take("pin_required", json::read_bool, h.pin_required);
    if (s) s = take("vell_code", json::read_string, h.vell_code);
    if (s) s = take("version", json::read_string, h.version);
    if (s) s = take("last_seen_ms", json::read_integer<uint64_t>, h.last_seen_ms);
    if (!s) return std::move(s).take_error();
    return h;
}

Result<DiscoveredHost> parse_discovered_host(std::string_view datagram) {
    auto value = json::parse_strict(datagram);
    if (!value) return std::move(value).take_error();
    return read_discovered_host(*value);
}

void write_discovered_host(json::Writer& out, const DiscoveredHost& h) {
    out.begin_object();
    out.field("hostname", h.hostname).field("ip", h.ip);
    out.field("http_port", h.http_port).field("udp_port", h.udp_port);
    out.field("gpu_name", h.gpu_name).field("width", h.width).field("height", h.height);
    out.field("pin_required", h.pin_required).field("vell_code", h.vell_code);
    out.field("version", h.version).field("last_seen_ms", h.last_seen_ms);
    out.end_object();
}

std::string discovered_host_json(const DiscoveredHost& host) {
    json::Writer w;
    write_discovered_host(w, host);
    return std::move(w).take();
}

}  // namespace vh::host
