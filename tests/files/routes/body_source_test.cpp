// Replies whose body comes piece by piece from a source: the announced length
// holds whatever the source does (cut when it gives more, the connection
// closed when it gives less or fails), and HEAD never asks it. A body that is
// an open file goes out whole (from a file the kernel can splice and from one
// it cannot), a shrunken file closes the connection, and the file is let go
// of when the client stops reading or leaves.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "host/eventually.hpp"
#include "platform/process_spawn.hpp"
#include "reach/temp_dir.hpp"
#include "web/route_table.hpp"
#include "web/running_server.hpp"

namespace vh::web_server {
namespace {

using test::RawConnection;
using test::RunningServer;

asio::awaitable<Result<std::optional<std::string>>> piece_from(
    std::shared_ptr<std::vector<Result<std::optional<std::string>>>> pieces,
    std::shared_ptr<std::size_t> next, std::shared_ptr<std::atomic<int>> asked) {
    ++*asked;
    if (*next >= pieces->size()) co_return std::optional<std::string>();
    co_return (*pieces)[(*next)++];
}

// A route whose reply announces `length` and gives `pieces`.
Route source_route(std::string path, uint64_t length,
                   std::vector<Result<std::optional<std::string>>> pieces,
                   std::shared_ptr<std::atomic<int>> asked) {
    return route(
        http::verb::get, std::move(path), Access::none, [=](Request&) -> asio::awaitable<Reply> {
            auto list = std::make_shared<decltype(pieces)>(pieces);
            auto next = std::make_shared<std::size_t>(0);
            Reply reply = Reply::empty(http::status::ok);
            reply.content_type = "application/octet-stream";
            reply.source = std::make_shared<BodySource>();
            reply.source->length = length;
            reply.source->next = [list, next, asked] { return piece_from(list, next, asked); };
            co_return reply;
        });
}

// A route whose reply is the open file at `path`, announced as `length`
// bytes (its size unless given).
Route file_route(std::string route_path, std::filesystem::path path,
                 std::optional<uint64_t> length = std::nullopt) {
    return route(http::verb::get, std::move(route_path), Access::none,
                 [=](Request&) -> asio::awaitable<Reply> {
                     auto fd = std::make_shared<platform::OwnedFd>(
                         ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
                     if (!fd->valid()) co_return Reply::empty(http::status::not_found);
                     Reply reply = Reply::empty(http::status::ok);
                     reply.source = std::make_shared<BodySource>();
                     reply.source->length = length.value_or(std::filesystem::file_size(path));
                     reply.source->file = std::move(fd);
                     co_return reply;
                 });
}

// How many of this process's descriptors are open on `path`.
int descriptors_on(const std::filesystem::path& path) {
    int open = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path(), gone) == path) ++open;
    }
    return open;
}

std::string random_bytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random());
    return bytes;
}

std::string whole_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string get(const std::string& path, const RunningServer& server) {
    return "GET " + path + " HTTP/1.1\r\nHost: " + server.authority() + "\r\n\r\n";
}

TEST(BodySource, AnnouncedLengthHoldsWhateverTheSourceGives) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    std::vector<Route> routes;
    routes.push_back(
        source_route("/exact", 8,
                     {std::optional<std::string>("abc"), std::optional<std::string>(""),
                      std::optional<std::string>("defgh")},
                     asked));
    routes.push_back(source_route(
        "/long", 4, {std::optional<std::string>("abc"), std::optional<std::string>("defgh")},
        asked));
    routes.push_back(source_route("/short", 10, {std::optional<std::string>("abc")}, asked));
    routes.push_back(
        source_route("/broken", 10, {std::optional<std::string>("abc"), fail("disk")}, asked));
    RunningServer server(make_router(std::move(routes)));

    RawConnection c(server.host(), server.port());
    auto exact = c.exchange(get("/exact", server));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->header(http::field::content_length), "8");
    EXPECT_EQ(exact->header(http::field::content_type), "application/octet-stream");
    EXPECT_EQ(exact->body, "abcdefgh");

    const int before_head = asked->load();
    auto head = c.exchange("HEAD /exact HTTP/1.1\r\nHost: " + server.authority() + "\r\n\r\n",
                           /*head_request=*/true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->header(http::field::content_length), "8");
    EXPECT_EQ(asked->load(), before_head);

    // More than announced is cut, and the connection carries the next request.
    auto cut = c.exchange(get("/long", server));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->body, "abcd");
    auto again = c.exchange(get("/exact", server));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "abcdefgh");

    for (const char* path : {"/short", "/broken"}) {
        RawConnection s(server.host(), server.port());
        EXPECT_FALSE(s.exchange(get(path, server))) << path << " must not look complete";
    }
}

TEST(BodySource, AFileGoesOutWholeAndAShrunkenOneClosesTheConnection) {
    vh::test::TempDir dir;
    // Over three steps of the kernel's copy, and not a whole number of them.
    const std::string bytes = random_bytes((3 << 20) + 17);
    const auto path = dir.path() / "payload.bin";
    std::ofstream(path, std::ios::binary) << bytes;
    // The kernel cannot splice this one: its bytes are read and written.
    const std::string cmdline = whole_file("/proc/self/cmdline");
    ASSERT_FALSE(cmdline.empty());
    std::vector<Route> routes;
    routes.push_back(file_route("/file", path));
    routes.push_back(file_route("/unspliced", "/proc/self/cmdline", cmdline.size()));
    routes.push_back(file_route("/shrunk", path, bytes.size() + 1));
    RunningServer server(make_router(std::move(routes)));

    RawConnection c(server.host(), server.port());
    for (const char* target : {"/file", "/unspliced", "/file"}) {
        auto reply = c.exchange(get(target, server));
        ASSERT_TRUE(reply) << target;
        EXPECT_TRUE(reply->body == (target == std::string("/unspliced") ? cmdline : bytes))
            << target << ": " << reply->body.size() << " bytes";
    }
    // A HEAD gets the length and nothing of the file; the connection goes on.
    auto head = c.exchange("HEAD /file HTTP/1.1\r\nHost: " + server.authority() + "\r\n\r\n",
                           /*head_request=*/true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->header(http::field::content_length), std::to_string(bytes.size()));
    auto after_head = c.exchange(get("/unspliced", server));
    ASSERT_TRUE(after_head);
    EXPECT_EQ(after_head->body, cmdline);

    RawConnection shrunk(server.host(), server.port());
    EXPECT_FALSE(shrunk.exchange(get("/shrunk", server))) << "must not look complete";
    EXPECT_TRUE(vh::testing::eventually([&] { return descriptors_on(path) == 0; }));
}

TEST(BodySource, AFileIsLetGoOfWhenTheClientStopsReadingOrLeaves) {
    vh::test::TempDir dir;
    // Far more than the socket buffers hold; sparse, so it costs no disk.
    const auto path = dir.path() / "large.bin";
    const uint64_t length = uint64_t(1) << 30;
    {
        platform::OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::ftruncate(fd.get(), off_t(length)), 0);
    }
    std::vector<Route> routes;
    routes.push_back(file_route("/large", path));
    ServerLimits limits;
    limits.body_idle_timeout = std::chrono::milliseconds(300);
    RunningServer server(make_router(std::move(routes)), "127.0.0.1:0", limits);

    for (const bool leaves : {false, true}) {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.open(asio::ip::tcp::v4());
        socket.set_option(asio::socket_base::receive_buffer_size(64 * 1024));
        socket.connect({asio::ip::make_address(server.host()), server.port()});
        asio::write(socket, asio::buffer(get("/large", server)));
        ASSERT_TRUE(vh::testing::eventually([&] { return descriptors_on(path) == 1; }));
        if (leaves) {
            socket.close();
        } else {
            // Well past the idle limit without reading, then all that came.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            boost::system::error_code ec;
            uint64_t received = 0;
            std::vector<char> buffer(1 << 20);
            while (!ec) received += socket.read_some(asio::buffer(buffer), ec);
            EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec;
            EXPECT_LT(received, length / 4);
        }
        EXPECT_TRUE(vh::testing::eventually([&] { return descriptors_on(path) == 0; }))
            << (leaves ? "left" : "stopped reading");
    }
}

}  // namespace
}  // namespace vh::web_server
