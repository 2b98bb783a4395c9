#include "updater/updater_candidate.hpp"

namespace vh::updater {

void write_update_candidate(json::Writer& out, const UpdateCandidate& c) {
    out.begin_object();
    out.field("expected_sha256", c.expected_sha256);
    out.field("host", c.host);
    out.field("local_file", c.local_file);
    out.field("notes", c.notes);
    out.field("path", c.path);
    out.field("port", c.port);
    out.field("size_bytes", c.size_bytes);
    out.field("source_kind", c.source_kind);
    out.field("source_label", c.source_label);
    out.field("tls", c.tls);
    out.field("version", c.version);
    out.end_object();
}

void write_update_check_result(json::Writer& out, const UpdateCheckResult& r) {
    out.begin_object();
    out.field("any_source_answered", r.any_source_answered);
    out.field("auto_update_enabled", r.auto_update_enabled);
    out.field("available", r.available);
    out.key("candidate");
    if (r.candidate) {
        write_update_candidate(out, *r.candidate);
    } else {
        out.null();
    }
    out.field("checked_sources", r.checked_sources);
    out.field("cloud_url", r.cloud_url);
    out.field("current_version", r.current_version);
    out.field("message", r.message);
    out.end_object();
}

std::string update_check_result_json(const UpdateCheckResult& result) {
    json::Writer w;
    write_update_check_result(w, result);
    return std::move(w).take();
}

Result<UpdateCandidate> read_update_candidate(const json::Value& value) {
    if (!value.is_object()) return json::invalid_type(value, "struct UpdateCandidate");
    auto f = json::Fields::open(value, "struct UpdateCandidate",
                                {"version", "source_label", "source_kind", "tls", "host", "port",
                                 "path", "local_file", "expected_sha256", "size_bytes", "notes"});
    if (!f) return std::move(f).take_error();
    UpdateCandidate c;
    const auto text = [&](std::string_view name, std::string& into) -> Status {
        auto v = f->required(name, json::read_string);
        if (!v) return std::move(v).take_error();
        into = std::move(*v);
        return ok();
    };
    if (auto s = text("version", c.version); !s) return std::move(s).take_error();
    if (auto s = text("source_label", c.source_label); !s) return std::move(s).take_error();
    if (auto s = text("source_kind", c.source_kind); !s) return std::move(s).take_error();
    auto tls = f->required("tls", json::read_bool);
    if (!tls) return std::move(tls).take_error();
    c.tls = *tls;
    if (auto s = text("host", c.host); !s) return std::move(s).take_error();
    auto port = f->required("port", json::read_integer<std::uint16_t>);
    if (!port) return std::move(port).take_error();
    c.port = *port;
    if (auto s = text("path", c.path); !s) return std::move(s).take_error();
    if (auto s = text("local_file", c.local_file); !s) return std::move(s).take_error();
    if (auto s = text("expected_sha256", c.expected_sha256); !s) return std::move(s).take_error();
    auto size = f->required("size_bytes", json::read_integer<std::uint64_t>);
    if (!size) return std::move(size).take_error();
    c.size_bytes = *size;
    if (auto s = text("notes", c.notes); !s) return std::move(s).take_error();
    return c;
}

}  // namespace vh::updater
