// POST /api/files/upload: the body goes to a new temporary file in the
// shared folder, chunk by chunk on the disk pool, and the finished file
// moves to a free name there. Nothing half-written is ever visible under a real name,
// and nothing already there is replaced.

#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <optional>
#include <system_error>

#include "files/receive_temp.hpp"
#include "files/safe_files.hpp"
#include "files/safe_names.hpp"
#include "files/shared_folder.hpp"
#include "util/unicode.hpp"
#include "web/disk_writer.hpp"
#include "web/file_gate.hpp"
#include "web/host_file_routes.hpp"

namespace vh::web_server {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool visible_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

std::optional<std::string_view> header_value(const Request& request, std::string_view name) {
    const auto it = request.headers->find(name);
    if (it == request.headers->end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

// The query's name even when empty, else a plain x-file-name, else the default.
std::string upload_name(const Request& request) {
    if (const auto it = request.query.find("name"); it != request.query.end()) return it->second;
    if (auto header = header_value(request, "x-file-name"); header && visible_ascii(*header)) {
        return std::string(*header);
    }
    return "shared_file.bin";
}

// Digits (an optional leading "+") within 64 bits, else 0.
uint64_t expected_size(const Request& request) {
    auto header = header_value(request, "content-length");
    if (!header || !visible_ascii(*header)) return 0;
    std::string_view text = *header;
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return 0;
        n = n * 10 + digit;
    }
    return n;
}

struct Finished {
    std::string error;  // empty: done
    fs::path dest;
    uint64_t bytes = 0;
};

// After the writer has finished: the first failure in the order the route tells
// them, else the move to a free name. The temporary file never outlives a
// failure.
Finished finish_upload(const fs::path& dir, const std::string& name, const std::string& read_error,
                       const WriterOutcome& out) {
    Finished f;
    if (!read_error.empty()) {
        f.error = read_error;
    } else if (!out.written) {
        f.error = "Luồng ghi tệp dừng bất thường";
    } else if (!*out.written) {
        f.error = out.written->error();
    } else {
        f.bytes = **out.written;
        auto moved = file_share::move_to_free_name(*out.path, dir, name,
                                                   file_share::unique_dest_path(dir, name));
        if (moved) {
            f.dest = std::move(*moved);
            return f;
        }
        f.error = "Lưu tệp thất bại: " + moved.error();
    }
    if (out.path) ::unlink(out.path->c_str());
    return f;
}

}  // namespace

asio::awaitable<Reply> api_files_upload(std::shared_ptr<AppState> state, Request& request) {
    std::optional<std::string> pin;
    if (const auto it = request.query.find("pin"); it != request.query.end()) pin = it->second;
    if (!check_file_share_access(*request.headers, request.peer, pin, *state)) {
        co_return Reply::forbidden();
    }
    const std::string name = file_share::sanitize_shared_filename(upload_name(request));
    const uint64_t expected = expected_size(request);
    file_share::FileShareHub& hub = *state->files;
    const fs::path dir = hub.shared_dir;
    const uint64_t id = hub.begin_transfer(name, file_share::kDirectionDownload, expected);
    const auto refuse = [&](std::string text) {
        hub.fail_transfer(id, text);
        return Reply::generic_json({{"ok", false}, {"error", std::move(text)}});
    };

    DiskWriterSetup setup;
    setup.create = [dir] {
        std::error_code ignored;
        fs::create_directories(dir, ignored);
        return file_share::create_receive_temp_file(dir);
    };
    setup.create_error_prefix = "Tạo tệp tạm lỗi: ";
    setup.write_error_prefix = "Ghi đĩa lỗi: ";
    std::unique_ptr<DiskWriter> writer = co_await DiskWriter::start(request, std::move(setup));

    const auto start = Clock::now();
    auto last_report = start - std::chrono::seconds(1);
    uint64_t received = 0;
    std::string read_error;
    while (true) {
        Result<std::optional<std::string>> piece = co_await request.body_stream->next();
        if (!piece) {
            read_error = "Mất kết nối giữa chừng: " + piece.error();
            break;
        }
        if (!*piece) break;
        if ((*piece)->empty()) continue;
        const uint64_t size = (*piece)->size();
        received += size;
        const bool handed = co_await writer->write(std::move(**piece));
        if (!handed) {
            read_error = "Lỗi ghi tệp xuống ổ đĩa";
            break;
        }
        const auto now = Clock::now();
        if (now - last_report >= file_share::kProgressInterval) {
            last_report = now;
            file_share::write_transfer_progress(
                hub, id, received, std::max(expected, received),
                file_share::transfer_speed_mbps(received, now - start));
        }
    }
    WriterOutcome outcome = co_await writer->finish();

    auto settle = [outcome = std::move(outcome), dir, name, read_error] {
        return finish_upload(dir, name, read_error, outcome);
    };
    Finished done = co_await on_disk_pool(request, std::move(settle));
    if (!done.error.empty()) co_return refuse(std::move(done.error));
    const std::string final_name = done.dest.filename().string();
    const std::string shown = utf8_lossy(done.dest.native());
    hub.finish_transfer(id, done.bytes,
                        file_share::transfer_speed_mbps(done.bytes, Clock::now() - start), shown);
    co_return Reply::generic_json({
        {"ok", true},
        {"name", is_valid_utf8(final_name) ? final_name : name},
        {"size", done.bytes},
        {"saved_path", shown},
    });
}

}  // namespace vh::web_server
