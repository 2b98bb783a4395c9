#include "web/disk_writer.hpp"

#include <utility>

namespace vh::web_server {
namespace {

// A job's result: none when it threw, so the route reports the writer as
// ended abnormally.
struct Created {
    std::optional<Result<file_share::NewFile>> made;
};

}  // namespace

asio::awaitable<std::unique_ptr<DiskWriter>> DiskWriter::start(const Request& request,
                                                               DiskWriterSetup setup) {
    auto writer = std::make_unique<DiskWriter>(request, std::move(setup));
    auto create = [make = writer->setup_.create] {
        Created c;
        try {
            c.made = make();
        } catch (...) {
        }
        return c;
    };
    Created created = co_await on_disk_pool(request, std::move(create));
    if (!created.made) {
        writer->abnormal_ = true;
    } else if (!*created.made) {
        writer->error_ = writer->setup_.create_error_prefix + created.made->error();
    } else {
        writer->path_ = (*created.made)->path;
        writer->file_ = std::make_shared<file_share::NewFile>(std::move(**created.made));
    }
    co_return writer;
}

asio::awaitable<bool> DiskWriter::write(std::string chunk) {
    if (abnormal_ || error_ || !file_) co_return false;
    if (waiting_.empty()) {
        waiting_ = std::move(chunk);
    } else {
        waiting_ += chunk;
    }
    if (waiting_.size() >= setup_.flush_bytes ||
        setup_.now() - last_write_ >= setup_.flush_interval) {
        co_await flush();
    }
    co_return true;
}

asio::awaitable<void> DiskWriter::flush() {
    last_write_ = setup_.now();
    if (waiting_.empty() || abnormal_ || error_ || !file_) co_return;
    const std::size_t size = waiting_.size();
    // The job owns the file and the bytes, so it stays sound even when the
    // connection is dropped while it runs.
    auto job = [file = file_, bytes = std::exchange(waiting_, std::string())] {
        std::optional<Status> done;
        try {
            done = file_share::write_all(file->fd.get(), bytes.data(), bytes.size());
        } catch (...) {
        }
        return done;
    };
    std::optional<Status> done = co_await on_disk_pool(request_, std::move(job));
    if (!done) {
        abnormal_ = true;
    } else if (!*done) {
        error_ = setup_.write_error_prefix + done->error();
    } else {
        total_ += size;
    }
}

asio::awaitable<WriterOutcome> DiskWriter::finish() {
    co_await flush();
    if (file_) {
        auto close = [file = std::move(file_)] {
            file->fd.reset();
            return true;
        };
        co_await on_disk_pool(request_, std::move(close));
    }
    WriterOutcome out;
    out.path = path_;
    if (abnormal_) co_return out;
    if (error_) {
        out.written = fail(*error_);
    } else {
        out.written = total_;
    }
    co_return out;
}

}  // namespace vh::web_server
