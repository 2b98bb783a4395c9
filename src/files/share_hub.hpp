#pragma once
// The file-sharing state of one web server: the shared folder, the files the
// local user offers from elsewhere on the disk ("staged"), and the short
// record of recent transfers that the control-center page shows. Nothing of
// it is saved; received files simply stay in the folder.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/file_records.hpp"
#include "util/locked.hpp"

namespace vh::file_share {

inline constexpr std::size_t kMaxTransfers = 20;

struct StagedFile {
    std::string id;  // stable_file_id("stg", path as text)
    std::filesystem::path path;
    bool operator==(const StagedFile&) const = default;
};

struct FileShareHub {
    explicit FileShareHub(std::filesystem::path dir) : shared_dir(std::move(dir)) {}
    FileShareHub(const FileShareHub&) = delete;
    FileShareHub& operator=(const FileShareHub&) = delete;

    const std::filesystem::path shared_dir;
    // In the order they were added; the hub keeps the path, never a copy.
    Locked<std::vector<StagedFile>> staged;
    // Newest first, at most kMaxTransfers.
    Locked<std::deque<FileTransferStatus>> transfers;
    std::atomic<uint64_t> next_transfer_id{1};

    // A new running transfer at the front (the oldest drops out past 20).
    uint64_t begin_transfer(std::string name, std::string direction, uint64_t total_bytes);
    // Both do nothing for an id that has already dropped out.
    void finish_transfer(uint64_t id, uint64_t bytes, float speed_mbps, std::string saved_path);
    void fail_transfer(uint64_t id, std::string error);

    // What this host offers now: staged files whose path still names a regular
    // file (following links: the user picked them), then the shared folder's
    // regular files (read without following links, so a link placed there is
    // neither listed nor served; names beginning "." or ending ".part" are
    // skipped), sorted by modification time, newest first, then by name bytes.
    // Staged entries found missing are dropped from `staged` for good.
    std::vector<SharedFileEntry> list_hosted_files();
};

// The one speed formula of every transfer: bytes / 2^20 divided by the
// seconds since it began, never by less than 0.001 s, in single precision.
float transfer_speed_mbps(uint64_t bytes, std::chrono::steady_clock::duration elapsed);

// The transfer code's own progress write: done bytes, the total when the new
// one is not 0, and the speed; nothing when the id has dropped out.
void write_transfer_progress(FileShareHub& hub, uint64_t id, uint64_t done_bytes,
                             uint64_t total_bytes, float speed_mbps);

// Progress reaches the record at most once per 120 ms, so a fast transfer
// does not spend its time on the lock the page's polling also takes.
inline constexpr std::chrono::milliseconds kProgressInterval{120};

class ProgressPacer {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ProgressPacer(Clock clock = std::chrono::steady_clock::now)
        : clock_(std::move(clock)), last_(clock_()) {}
    // True (and the interval starts again) when the last write is at least
    // 120 ms ago.
    bool due();

  private:
    Clock clock_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace vh::file_share
