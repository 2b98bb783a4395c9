#pragma once
// The disk side of a streamed upload: a thread that creates its file, writes
// every chunk the connection hands it through a chunk pipe, and leaves its
// outcome for whoever joins it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "files/safe_files.hpp"
#include "web/chunk_pipe.hpp"

namespace vh::web_server {

// What the writer leaves behind; read after it has been joined.
struct WriterOutcome {
    std::optional<std::filesystem::path> path;  // the file, once created
    // The bytes written, or the failure text; none when the thread ended
    // abnormally.
    std::optional<Result<uint64_t>> written;
};

struct DiskWriterSetup {
    std::function<Result<file_share::NewFile>()> create;
    std::string create_error_prefix;  // before the system's text
    std::string write_error_prefix;
};

// Starts the writer thread "vellharbor-file-writer". On any failure its end
// of the pipe closes, so the connection's next hand-over fails. The failure
// text is the system's when no thread can be had.
Result<std::shared_ptr<std::thread>> start_disk_writer(DiskWriterSetup setup,
                                                       std::shared_ptr<ChunkPipe<std::string>> pipe,
                                                       std::shared_ptr<WriterOutcome> outcome);

}  // namespace vh::web_server
