#include "web/disk_writer.hpp"

#include "util/thread.hpp"

namespace vh::web_server {
namespace {

// Closes the thread's side however the writer ends, an exception included,
// so the connection never waits for a writer that is gone.
struct ClosesThreadSide {
    ChunkPipe<std::string>& pipe;
    ~ClosesThreadSide() { pipe.close_thread_side(); }
};

void write_chunks(const DiskWriterSetup& setup, ChunkPipe<std::string>& pipe, WriterOutcome& out) {
    ClosesThreadSide closes{pipe};
    auto made = setup.create();
    if (!made) {
        out.written = fail(setup.create_error_prefix + made.error());
        return;
    }
    out.path = made->path;
    uint64_t total = 0;
    while (std::optional<std::string> chunk = pipe.pop()) {
        if (Status w = file_share::write_all(made->fd.get(), chunk->data(), chunk->size()); !w) {
            out.written = fail(setup.write_error_prefix + w.error());
            return;
        }
        total += chunk->size();
    }
    // Closed, not flushed to stable storage: the file is renamed or sent on next.
    made->fd.reset();
    out.written = total;
}

}  // namespace

Result<std::shared_ptr<std::thread>> start_disk_writer(DiskWriterSetup setup,
                                                       std::shared_ptr<ChunkPipe<std::string>> pipe,
                                                       std::shared_ptr<WriterOutcome> outcome) {
    auto thread =
        try_spawn_named_thread("vellharbor-file-writer", [setup = std::move(setup), pipe, outcome] {
            // An exception leaves `written` unset: the route reports the
            // thread as ended abnormally.
            write_chunks(setup, *pipe, *outcome);
        });
    if (!thread) return std::move(thread).take_error();
    return std::make_shared<std::thread>(std::move(*thread));
}

}  // namespace vh::web_server
