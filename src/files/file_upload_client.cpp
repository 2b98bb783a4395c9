#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <system_error>

#include "files/file_client_request.hpp"
#include "files/file_transfer_client.hpp"
#include "files/safe_names.hpp"
#include "platform/process_spawn.hpp"
#include "util/unicode.hpp"

namespace vh::file_share {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string system_text(int error) {
    return std::system_category().message(error);
}

// The file's bytes as the request body asks for them, with the progress
// reports of the bytes handed over.
struct UploadSource {
    int fd;
    uint64_t size;
    FileShareHub* hub;
    uint64_t id;
    const UploadProgress& progress;
    uint64_t sent = 0;
    std::optional<Clock::time_point> start{};
    Clock::time_point last_report{};

    Result<std::size_t> read(uint8_t* buffer, std::size_t capacity) {
        if (!start) {
            start = Clock::now();
            last_report = *start - std::chrono::seconds(1);
        }
        // A file that grew since its size was read is cut at that size.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<uint64_t>(capacity, size - sent));
        if (wanted == 0) return std::size_t{0};
        ssize_t n;
        do {
            n = ::read(fd, buffer, wanted);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return fail("Đọc file lỗi: " + system_text(errno));
        // One that shrank cannot give the length already announced.
        if (n == 0) return fail("Đọc file lỗi: " + system_text(ENODATA));
        sent += static_cast<uint64_t>(n);
        const auto now = Clock::now();
        if (now - last_report >= kProgressInterval || sent == size) {
            last_report = now;
            report(sent, transfer_speed_mbps(sent, now - *start));
        }
        return static_cast<std::size_t>(n);
    }

    void report(uint64_t done, float rate) const {
        if (hub) write_transfer_progress(*hub, id, done, size, rate);
        if (progress) progress(done, size, rate);
    }

    float rate_now() const {
        return transfer_speed_mbps(sent, start ? Clock::now() - *start : Clock::duration::zero());
    }
};

}  // namespace

Result<std::string> upload_file_to_host(const HttpEndpoint& endpoint, std::string_view pin,
                                        const fs::path& path, FileShareHub* hub,
                                        const UploadProgress& progress) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return fail("Không đọc được file " + utf8_lossy(path.native()) + ": " + system_text(errno));
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const std::string last = path.filename().string();
    const std::string name =
        sanitize_shared_filename(!last.empty() && is_valid_utf8(last) ? last : "upload.bin");

    platform::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail("Mở file thất bại: " + system_text(errno));
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return fail("Mở file thất bại: " + system_text(errno));
    // Opening a folder succeeds here; reading it would not.
    if (S_ISDIR(opened.st_mode)) return fail("Mở file thất bại: " + system_text(EISDIR));

    const uint64_t id = hub ? hub->begin_transfer(name, kDirectionUpload, size) : 0;
    const auto failed = [&](std::string text) -> Result<std::string> {
        if (hub) hub->fail_transfer(id, text);
        return fail(std::move(text));
    };

    UploadSource source{fd.get(), size, hub, id, progress};
    platform::HttpStreamRequest request = file_client_request(
        endpoint, "POST",
        "/api/files/upload?name=" + url_encode_component(name) + pin_query(pin, '&'));
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.body_length = size;
    request.read_body = [&](uint8_t* buffer, std::size_t capacity) {
        return source.read(buffer, capacity);
    };
    // The answer's body is not read; an answer without a status line counts
    // as status 0.
    request.allow_http09 = true;

    const platform::HttpStreamOutcome outcome = platform::http_stream(request);
    using Stage = platform::HttpStreamStage;
    if (!outcome.head_received) {
        if (auto text = opening_failure(outcome, endpoint)) return failed(std::move(*text));
        switch (outcome.stage) {
            case Stage::body_source:
                return failed(outcome.detail);
            case Stage::before_body:
                return failed("Gửi yêu cầu upload thất bại: " + outcome.detail);
            case Stage::during_body:
                return failed("Đứt kết nối khi truyền file: " + outcome.detail);
            default:
                return failed("Không nhận được phản hồi upload: " + outcome.detail);
        }
    }
    if (outcome.stage == Stage::body_source) return failed(outcome.detail);
    if (outcome.status == 403) return failed("Sai mã PIN hoặc máy chủ tắt chia sẻ file");
    if (outcome.status < 200 || outcome.status > 299) {
        return failed("Upload thất bại (HTTP " + std::to_string(outcome.status) + ")");
    }
    const float rate = source.rate_now();
    if (hub) hub->finish_transfer(id, size, rate, name);
    if (progress) progress(size, size, rate);
    return name;
}

}  // namespace vh::file_share
