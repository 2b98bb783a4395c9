#include "updater/updater_download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "reach/http_request.hpp"
#include "updater/updater_manifest.hpp"

namespace vh::updater {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// An unnamed file in `dir`: O_TMPFILE where the file system has it, else a
// named one that is unlinked at once. -1 with errno set on failure.
int open_unnamed_file(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = (dir / ".vellharbor-update-XXXXXX").string();
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool write_all(int fd, const std::uint8_t* data, std::size_t size, int& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

DownloadedUpdate::DownloadedUpdate(DownloadedUpdate&& other) noexcept {
    *this = std::move(other);
}

DownloadedUpdate& DownloadedUpdate::operator=(DownloadedUpdate&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        map_ = std::exchange(other.map_, nullptr);
        size_ = std::exchange(other.size_, 0);
        sha256_ = std::move(other.sha256_);
        over_cap_ = other.over_cap_;
    }
    return *this;
}

DownloadedUpdate::~DownloadedUpdate() {
    release();
}

void DownloadedUpdate::release() {
    if (map_ != nullptr) ::munmap(map_, size_);
    if (fd_ >= 0) ::close(fd_);
    map_ = nullptr;
    fd_ = -1;
}

std::span<const std::uint8_t> DownloadedUpdate::bytes() const {
    if (map_ == nullptr) return {};
    return {static_cast<const std::uint8_t*>(map_), size_};
}

Result<DownloadedUpdate> download_update(const UpdateCandidate& c, const fs::path& dir,
                                         std::uint64_t cap, std::uint32_t timeout_ms) {
    DownloadedUpdate out;
    out.fd_ = dir.empty() ? -1 : open_unnamed_file(dir);
    if (out.fd_ < 0) {
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec);
        out.fd_ = ec ? -1 : open_unnamed_file(temp);
    }
    if (out.fd_ < 0) return fail("Không tạo được tệp tạm cho bản cập nhật: " + errno_text(errno));

    const std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
        return fail("Không tạo được tệp tạm cho bản cập nhật: SHA-256 unavailable");
    }
    std::uint64_t received = 0;
    bool over_cap = false;
    int write_error = 0;
    shortcode::HttpRequest request;
    request.method = "GET";
    request.tls = c.tls;
    request.host = c.host;
    request.port = c.port;
    request.path = c.path;
    request.timeout_ms = timeout_ms;
    request.body_sink = [&](const std::uint8_t* data, std::size_t size) {
        if (size > cap - received) {
            over_cap = true;  // nothing past the cap reaches the disk
            return false;
        }
        if (!write_all(out.fd_, data, size, write_error)) return false;
        EVP_DigestUpdate(digest.get(), data, size);
        received += size;
        return true;
    };
    auto response = shortcode::http_request_bytes(request);
    if (!response) return std::move(response).take_error();
    if (response->status != 200) {
        return fail("Tải bản cập nhật thất bại (HTTP " + std::to_string(response->status) + ")");
    }
    if (write_error != 0) return fail("Ghi bản cập nhật tải về lỗi: " + errno_text(write_error));
    out.over_cap_ = over_cap;

    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest.get(), hash, &length) == 1) out.sha256_ = hex_lower(hash, length);
    out.size_ = static_cast<std::size_t>(received);
    if (out.size_ > 0) {
        void* map = ::mmap(nullptr, out.size_, PROT_READ, MAP_PRIVATE, out.fd_, 0);
        if (map == MAP_FAILED) {
            out.size_ = 0;
            return fail("Ghi bản cập nhật tải về lỗi: " + errno_text(errno));
        }
        out.map_ = map;
    }
    return out;
}

}  // namespace vh::updater
