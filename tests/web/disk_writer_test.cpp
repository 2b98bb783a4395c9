// An upload's writer keeps small pieces in memory and writes them together:
// once enough bytes wait, once the flush interval has passed, and at the end,
// so a body trickled a byte at a time makes few disk jobs. Every byte still
// reaches the file, in order.

#include "web/disk_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <iterator>
#include <vector>

#include "files/receive_temp.hpp"
#include "reach/temp_dir.hpp"

namespace vh::web_server {
namespace {

namespace fs = std::filesystem;
using Clock = DiskWriterSetup::Clock;

struct Case {
    const char* name;
    std::size_t pieces;
    std::size_t piece_bytes;
    std::chrono::milliseconds step;  // the clock's advance before each piece
    uint64_t on_disk_before_finish;
};

uint64_t size_of_only_file(const fs::path& dir) {
    uint64_t size = 0;
    for (const auto& entry : fs::directory_iterator(dir)) size += entry.file_size();
    return size;
}

TEST(DiskWriter, WritesPiecesTogetherAndEveryByteInOrder) {
    const Case cases[] = {
        {"a trickle waits for the end", 300, 1, std::chrono::milliseconds(10), 0},
        {"enough bytes go at once", 70, 1000, std::chrono::milliseconds(0), 66000},
        {"the interval sends what waits", 3, 10, std::chrono::milliseconds(6000), 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        asio::io_context io;
        asio::thread_pool blocking(1);
        asio::thread_pool disk(1);
        Request request;
        request.blocking = blocking.get_executor();
        request.disk = disk.get_executor();
        auto now = std::make_shared<Clock::time_point>(Clock::now());

        auto run = [&]() -> asio::awaitable<std::pair<uint64_t, WriterOutcome>> {
            DiskWriterSetup setup;
            setup.create = [path = dir.path()] {
                return file_share::create_receive_temp_file(path);
            };
            setup.now = [now] { return *now; };
            std::unique_ptr<DiskWriter> writer =
                co_await DiskWriter::start(request, std::move(setup));
            for (std::size_t i = 0; i < c.pieces; ++i) {
                *now += c.step;
                std::string piece(c.piece_bytes, static_cast<char>('a' + i % 26));
                const bool taken = co_await writer->write(std::move(piece));
                EXPECT_TRUE(taken);
            }
            const uint64_t before = size_of_only_file(dir.path());
            WriterOutcome out = co_await writer->finish();
            co_return std::pair(before, std::move(out));
        };
        auto done = asio::co_spawn(io, run(), asio::use_future);
        io.run();
        auto [before, out] = done.get();

        EXPECT_EQ(before, c.on_disk_before_finish);
        ASSERT_TRUE(out.written && *out.written);
        EXPECT_EQ(**out.written, c.pieces * c.piece_bytes);
        ASSERT_TRUE(out.path);
        std::ifstream in(*out.path, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), {});
        std::string want;
        for (std::size_t i = 0; i < c.pieces; ++i) {
            want.append(c.piece_bytes, static_cast<char>('a' + i % 26));
        }
        EXPECT_EQ(got, want);
    }
}

// A write that fails while it is left running shows in the next hand-over,
// which takes nothing more; one that fails after the last piece is the
// writer's own text. Either way, in the same words as a write waited for.
TEST(DiskWriter, AWriteThatFailsInFlightFailsTheNextHandOverOrTheOutcome) {
    struct FailCase {
        const char* name;
        std::size_t pieces;
        std::vector<bool> taken;  // what each hand-over answers
    };
    const FailCase cases[] = {
        {"the next piece is refused", 3, {true, false, false}},
        {"the last write fails the outcome", 1, {true}},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        asio::io_context io;
        asio::thread_pool disk(1);
        Request request;
        request.blocking = disk.get_executor();
        request.disk = disk.get_executor();

        auto run = [&]() -> asio::awaitable<std::pair<std::vector<bool>, WriterOutcome>> {
            DiskWriterSetup setup;
            // Every write to this device fails: the disk is full.
            setup.create = [path = dir.path() / "full"]() -> Result<file_share::NewFile> {
                file_share::NewFile f;
                f.fd = platform::OwnedFd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
                f.path = path;
                return f;
            };
            setup.write_error_prefix = "Ghi đĩa lỗi: ";
            std::unique_ptr<DiskWriter> writer =
                co_await DiskWriter::start(request, std::move(setup));
            std::vector<bool> taken;
            for (std::size_t i = 0; i < c.pieces; ++i) {
                std::string piece(kDiskFlushBytes, 'x');
                taken.push_back(co_await writer->write(std::move(piece)));
            }
            WriterOutcome out = co_await writer->finish();
            co_return std::pair(std::move(taken), std::move(out));
        };
        auto done = asio::co_spawn(io, run(), asio::use_future);
        io.run();
        auto [taken, out] = done.get();

        EXPECT_EQ(taken, c.taken);
        ASSERT_TRUE(out.written);
        ASSERT_FALSE(*out.written);
        EXPECT_TRUE(out.written->error().starts_with("Ghi đĩa lỗi: ")) << out.written->error();
        EXPECT_EQ(out.path, dir.path() / "full");
    }
}

}  // namespace
}  // namespace vh::web_server
