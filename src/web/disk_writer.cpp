#include "web/disk_writer.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <mutex>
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

// Shared by the pool thread that writes and the coroutine that waits for
// it; the lock orders them.
struct DiskWriter::Job {
    std::mutex mutex;
    bool done = false;
    std::optional<Status> written;  // none: the write threw
    std::size_t bytes = 0;
    // Set while the coroutine waits: posts its resumption back.
    std::function<void()> resume;
};

asio::awaitable<bool> DiskWriter::write(std::string chunk) {
    co_await settle();
    if (failed()) co_return false;
    if (waiting_.empty()) {
        waiting_ = std::move(chunk);
    } else {
        waiting_ += chunk;
    }
    if (waiting_.size() >= setup_.flush_bytes) {
        co_await start_flush();
    } else if (setup_.now() - last_write_ >= setup_.flush_interval) {
        // Only a slow body gets here: waiting for its write costs it nothing.
        co_await flush();
    }
    co_return true;
}

asio::awaitable<void> DiskWriter::start_flush() {
    last_write_ = setup_.now();
    if (waiting_.empty() || failed()) co_return;
    auto job = std::make_shared<Job>();
    job->bytes = waiting_.size();
    in_flight_ = job;
    const asio::any_io_executor back = co_await asio::this_coro::executor;
    // The job owns the file and the bytes, so it stays sound even when the
    // connection is dropped while it runs; the guard keeps the connection's
    // executor running until the outcome is back.
    auto write = [job, file = file_, bytes = std::exchange(waiting_, std::string()),
                  guard = asio::make_work_guard(back)]() mutable {
        std::optional<Status> written;
        try {
            written = file_share::write_all(file->fd.get(), bytes.data(), bytes.size());
        } catch (...) {
        }
        std::function<void()> resume;
        {
            std::lock_guard lock(job->mutex);
            job->done = true;
            job->written = std::move(written);
            resume = std::move(job->resume);
        }
        if (resume) resume();
        guard.reset();
    };
    asio::post(request_.disk ? request_.disk : request_.blocking, std::move(write));
}

asio::awaitable<void> DiskWriter::settle() {
    if (!in_flight_) co_return;
    const std::shared_ptr<Job> job = std::move(in_flight_);
    bool done = false;
    {
        std::lock_guard lock(job->mutex);
        done = job->done;
    }
    if (!done) {
        // Most often the write is over by the time the next piece has been
        // read, and no wait is needed at all.
        auto wait = [job](auto handler) {
            const auto back = asio::get_associated_executor(handler);
            auto held = std::make_shared<decltype(handler)>(std::move(handler));
            auto resume = [held, back] { asio::post(back, std::move(*held)); };
            std::unique_lock lock(job->mutex);
            if (job->done) {
                lock.unlock();
                resume();
            } else {
                job->resume = std::move(resume);
            }
        };
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(wait),
                                                                              asio::use_awaitable);
    }
    if (!job->written) {
        abnormal_ = true;
    } else if (!*job->written) {
        error_ = setup_.write_error_prefix + job->written->error();
    } else {
        total_ += job->bytes;
    }
}

asio::awaitable<void> DiskWriter::flush() {
    co_await start_flush();
    co_await settle();
}

asio::awaitable<WriterOutcome> DiskWriter::finish() {
    co_await settle();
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
