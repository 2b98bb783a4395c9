#pragma once
// The disk side of a streamed upload, driven by the connection's coroutine:
// the file is created, and every chunk written, by one job each on the
// blocking pool, so an upload holds a thread only while its disk works and
// never while it waits for its peer.
//
// Its failures follow a writer that takes chunks from a queue: once creating
// or writing failed, the next hand-over fails (the route says so in its own
// words), and a failure after the last chunk is the writer's own text.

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

struct DiskWriterSetup {
    std::function<Result<file_share::NewFile>()> create;
    std::string create_error_prefix;  // before the system's text
    std::string write_error_prefix;
};

class DiskWriter {
  public:
    // Creates the file on the blocking pool; a failure is kept for the
    // outcome. `request` gives the pool and must outlive the writer.
    static asio::awaitable<std::unique_ptr<DiskWriter>> start(const Request& request,
                                                              DiskWriterSetup setup);

    // Writes the chunk on the pool; false (the chunk dropped) when the writer
    // had already failed.
    asio::awaitable<bool> write(std::string chunk);

    // Closes the file (not flushed to stable storage: it is renamed or sent
    // on next) and gives the outcome.
    asio::awaitable<WriterOutcome> finish();

    DiskWriter(const Request& request, DiskWriterSetup setup)
        : request_(request), setup_(std::move(setup)) {}

  private:
    const Request& request_;
    DiskWriterSetup setup_;
    std::shared_ptr<file_share::NewFile> file_;
    uint64_t total_ = 0;
    std::optional<std::string> error_;
    bool abnormal_ = false;
    std::optional<std::filesystem::path> path_;
};

}  // namespace vh::web_server
