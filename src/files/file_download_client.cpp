#include <unistd.h>

#include <chrono>
#include <optional>
#include <system_error>

#include "files/file_client_request.hpp"
#include "files/file_transfer_client.hpp"
#include "files/safe_files.hpp"
#include "files/safe_names.hpp"
#include "files/shared_folder.hpp"
#include "util/unicode.hpp"

namespace vh::file_share {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One download's disk side: the part file from the 200 head to the end.
struct PartFile {
    FileShareHub& hub;
    uint64_t id;
    std::string name;
    fs::path dest;
    std::optional<NewFile> part;
    uint64_t received = 0;
    uint64_t announced = 0;  // 0: no Content-Length
    Clock::time_point start = Clock::now();
    Clock::time_point last_report = start - std::chrono::seconds(1);

    Status open(uint16_t status, std::optional<uint64_t> content_length) {
        if (status != 200) return fail("Tải file lỗi HTTP " + std::to_string(status));
        announced = content_length.value_or(0);
        std::error_code ignored;
        fs::create_directories(hub.shared_dir, ignored);
        dest = unique_dest_path(hub.shared_dir, name);
        const std::string dest_name = dest.filename().string();
        const std::string base =
            (is_valid_utf8(dest_name) && !dest_name.empty() ? dest_name : "dl") + "." +
            std::to_string(id);
        // The id makes the name ours; only something planted there moves us on.
        auto made = create_new_file(dest.parent_path(), [&base](int attempt) {
            return attempt == 0 ? base + ".part" : base + "." + std::to_string(attempt) + ".part";
        });
        if (!made) return fail("Không tạo được file đích: " + made.error());
        part = std::move(*made);
        start = Clock::now();
        last_report = start - std::chrono::seconds(1);
        return {};
    }

    Status write(const uint8_t* data, std::size_t size) {
        if (!part) return fail("Ghi file lỗi: no part file");
        if (Status written = write_all(part->fd.get(), data, size); !written) {
            return fail("Ghi file lỗi: " + written.error());
        }
        received += size;
        const auto now = Clock::now();
        if (now - last_report >= kProgressInterval) {
            last_report = now;
            write_transfer_progress(hub, id, received, std::max(announced, received),
                                    transfer_speed_mbps(received, now - start));
        }
        return {};
    }

    void discard() {
        if (!part) return;
        part->fd.reset();
        ::unlink(part->path.c_str());
        part.reset();
    }
};

}  // namespace

Status download_file_from_host(const HttpEndpoint& endpoint, std::string_view pin,
                               std::string_view file_id, std::string_view file_name,
                               FileShareHub& hub) {
    PartFile file{hub, 0, sanitize_shared_filename(file_name), {}, {}};
    file.id = hub.begin_transfer(file.name, kDirectionDownload, 0);
    const auto failed = [&](std::string text) -> Status {
        file.discard();
        hub.fail_transfer(file.id, text);
        return fail(std::move(text));
    };

    platform::HttpStreamRequest request = file_client_request(
        endpoint, "GET",
        "/api/files/download/" + url_encode_component(file_id) + pin_query(pin, '?'));
    request.on_head = [&](uint16_t status, std::optional<uint64_t> length) {
        return file.open(status, length);
    };
    request.on_body = [&](const uint8_t* data, std::size_t size) { return file.write(data, size); };

    const platform::HttpStreamOutcome outcome = platform::http_stream(request);
    if (auto text = opening_failure(outcome, endpoint)) return failed(std::move(*text));
    using Stage = platform::HttpStreamStage;
    switch (outcome.stage) {
        case Stage::done:
        case Stage::init:
        case Stage::connect:
        case Stage::request:
            break;
        case Stage::sink:
        case Stage::body_source:
            return failed(outcome.detail);
        case Stage::in_response:
            return failed("Mất kết nối giữa chừng: " + outcome.detail);
        case Stage::before_body:
        case Stage::during_body:
        case Stage::after_body:
            return failed("Tải file thất bại: " + outcome.detail);
    }
    if (!file.part) return failed("Tải file lỗi HTTP " + std::to_string(outcome.status));
    // A body that ends short of its announced length is no file.
    if (file.announced != 0 && file.received < file.announced) {
        return failed("Mất kết nối giữa chừng: " + std::to_string(file.received) + "/" +
                      std::to_string(file.announced) + " bytes");
    }
    file.part->fd.reset();
    auto final_path = move_to_free_name(file.part->path, hub.shared_dir, file.name, file.dest);
    if (!final_path) return failed("Hoàn tất file lỗi: " + final_path.error());
    file.part.reset();
    hub.finish_transfer(file.id, file.received,
                        transfer_speed_mbps(file.received, Clock::now() - file.start),
                        utf8_lossy(final_path->native()));
    return {};
}

}  // namespace vh::file_share
