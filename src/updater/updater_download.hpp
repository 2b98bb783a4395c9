#pragma once
// The offered file of a remote update, streamed into an unnamed temporary
// file as it arrives, under a cap of its own, with its SHA-256 taken on the
// way: a program of any real size can be fetched without holding it in
// memory, and a killed download leaves nothing on disk.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "updater/updater_candidate.hpp"
#include "util/result.hpp"

namespace vh::updater {

// Far above any real build of the program.
inline constexpr std::uint64_t kUpdateDownloadCap = 512ull << 20;

class DownloadedUpdate {
  public:
    DownloadedUpdate() = default;
    DownloadedUpdate(DownloadedUpdate&& other) noexcept;
    DownloadedUpdate& operator=(DownloadedUpdate&& other) noexcept;
    DownloadedUpdate(const DownloadedUpdate&) = delete;
    DownloadedUpdate& operator=(const DownloadedUpdate&) = delete;
    ~DownloadedUpdate();

    // Everything received, read through a mapping of the file.
    std::span<const std::uint8_t> bytes() const;
    // Lower-case hex SHA-256 of bytes().
    const std::string& sha256() const { return sha256_; }
    // More than the cap was offered; bytes() holds only its start.
    bool over_cap() const { return over_cap_; }

  private:
    friend Result<DownloadedUpdate> download_update(const UpdateCandidate&,
                                                    const std::filesystem::path&, std::uint64_t,
                                                    std::uint32_t);
    void release();
    int fd_ = -1;
    void* map_ = nullptr;
    std::size_t size_ = 0;
    std::string sha256_;
    bool over_cap_ = false;
};

// GET candidate.path on (tls, host, port) through the program's request
// function, with `timeout_ms` for each phase. The temporary file is made in
// `dir` (where the new program goes, so the disk that takes it is the one
// asked), else in the system's temporary folder. Errors: the request
// function's text; "Tải bản cập nhật thất bại (HTTP {})" for a status other
// than 200; "Không tạo được tệp tạm cho bản cập nhật: {error}" and
// "Ghi bản cập nhật tải về lỗi: {error}" when the disk refuses. Reading stops
// as soon as more than `cap` bytes have come.
Result<DownloadedUpdate> download_update(const UpdateCandidate& candidate,
                                         const std::filesystem::path& dir, std::uint64_t cap,
                                         std::uint32_t timeout_ms);

}  // namespace vh::updater
