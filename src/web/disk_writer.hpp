#pragma once
// The disk side of a streamed upload, driven by the connection's coroutine:
// the file is created, the body written and the file closed by jobs on the
// disk pool, so an upload holds a thread only while its disk works
// and never while it waits for its peer. Small pieces wait in memory until
// enough are there (or the flush interval has passed, or the body ends): a
// body trickled a byte at a time makes a few jobs, not one a byte.
//
// A write of enough bytes is left running while the connection reads the
// next piece, so the network and the disk work at the same time; the next
// hand-over waits for it first. At most one write is in flight, beside the
// piece the connection is reading: what an upload holds stays bounded.
//
// Its failures follow a writer that takes chunks from a queue: once creating
// or writing failed, the next hand-over fails (the route says so in its own
// words), and a failure after the last chunk is the writer's own text.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "files/safe_files.hpp"
#include "web/http_types.hpp"

namespace vh::web_server {

// What the writer leaves behind once finished.
struct WriterOutcome {
    std::optional<std::filesystem::path> path;  // the file, once created
    // The bytes written, or the failure text; none when a job ended
    // abnormally (an exception).
    std::optional<Result<uint64_t>> written;
};

inline constexpr std::size_t kDiskFlushBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kDiskFlushInterval{5000};

struct DiskWriterSetup {
    using Clock = std::chrono::steady_clock;
    std::function<Result<file_share::NewFile>()> create;
    std::string create_error_prefix;  // before the system's text
    std::string write_error_prefix;
    // Waiting bytes go to disk once this many wait, or once the interval has
    // passed since the last write when the next piece comes.
    std::size_t flush_bytes = kDiskFlushBytes;
    std::chrono::milliseconds flush_interval = kDiskFlushInterval;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

class DiskWriter {
  public:
    // Creates the file on the disk pool; a failure is kept for the
    // outcome. `request` gives the pool and must outlive the writer.
    static asio::awaitable<std::unique_ptr<DiskWriter>> start(const Request& request,
                                                              DiskWriterSetup setup);

    // Waits for the write still in flight, then takes the chunk: once enough
    // bytes wait they are written on the pool, left running; after the flush
    // interval they are written before this returns. False (the chunk
    // dropped) when the writer had already failed.
    asio::awaitable<bool> write(std::string chunk);

    // Waits for the write in flight, writes what still waits, closes the file
    // (not flushed to stable storage: it is renamed or sent on next) and
    // gives the outcome.
    asio::awaitable<WriterOutcome> finish();

    DiskWriter(const Request& request, DiskWriterSetup setup)
        : request_(request), setup_(std::move(setup)), last_write_(setup_.now()) {}

  private:
    struct Job;  // a write in flight

    bool failed() const { return abnormal_ || error_ || !file_; }
    // Starts writing the waiting bytes on the disk pool.
    asio::awaitable<void> start_flush();
    // Until the write in flight is over; keeps its failure.
    asio::awaitable<void> settle();
    // start_flush and settle.
    asio::awaitable<void> flush();

    const Request& request_;
    DiskWriterSetup setup_;
    std::shared_ptr<file_share::NewFile> file_;
    uint64_t total_ = 0;
    std::optional<std::string> error_;
    bool abnormal_ = false;
    std::optional<std::filesystem::path> path_;
    std::string waiting_;
    DiskWriterSetup::Clock::time_point last_write_;
    std::shared_ptr<Job> in_flight_;
};

}  // namespace vh::web_server
