#include "files/file_records.hpp"

namespace vh::file_share {

nlohmann::json transfer_to_json(const FileTransferStatus& t) {
    // nlohmann::json keeps object keys in a std::map: byte order on output.
    return nlohmann::json{
        {"id", t.id},
        {"name", t.name},
        {"direction", t.direction},
        {"done_bytes", t.done_bytes},
        {"total_bytes", t.total_bytes},
        {"speed_mbps", static_cast<double>(t.speed_mbps)},
        {"state", t.state},
        {"error", t.error},
        {"saved_path", t.saved_path},
    };
}

nlohmann::json shared_file_to_json(const SharedFileEntry& e) {
    return nlohmann::json{
        {"id", e.id},         {"name", e.name}, {"size", e.size}, {"modified_ms", e.modified_ms},
        {"source", e.source},
    };
}

Result<SharedFileEntry> read_shared_file_entry(const json::Value& value) {
    auto f = json::Fields::open(value, "struct SharedFileEntry",
                                {"id", "name", "size", "modified_ms", "source"});
    if (!f) return std::move(f).take_error();
    SharedFileEntry e;
    auto id = f->required("id", json::read_string);
    if (!id) return std::move(id).take_error();
    auto name = f->required("name", json::read_string);
    if (!name) return std::move(name).take_error();
    auto size = f->required("size", json::read_integer<uint64_t>);
    if (!size) return std::move(size).take_error();
    auto modified = f->required("modified_ms", json::read_integer<uint64_t>);
    if (!modified) return std::move(modified).take_error();
    auto source = f->required("source", json::read_string);
    if (!source) return std::move(source).take_error();
    e.id = std::move(*id);
    e.name = std::move(*name);
    e.size = *size;
    e.modified_ms = *modified;
    e.source = std::move(*source);
    return e;
}

}  // namespace vh::file_share
