// Replies whose body comes piece by piece from a source: the announced length
// holds whatever the source does (cut when it gives more, the connection
// closed when it gives less or fails), HEAD never asks it, and a plain thread
// feeds it through a chunk pipe without blocking a worker.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "web/chunk_pipe.hpp"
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

// A thread that pushes `count` chunks and notes how it ended.
struct Feeder {
    std::atomic<int> pushed{0};
    std::atomic<bool> refused{false};
    std::atomic<bool> ended{false};
};

asio::awaitable<Result<std::optional<std::string>>> pop_from(
    std::shared_ptr<PipeEnd<std::string>> end) {
    std::optional<std::string> piece = co_await end->pop();
    co_return piece;
}

Route piped_route(std::string path, int count, std::shared_ptr<Feeder> feeder) {
    return route(http::verb::get, std::move(path), Access::none,
                 [=](Request&) -> asio::awaitable<Reply> {
                     auto pipe = ChunkPipe<std::string>::create(8);
                     if (!pipe) co_return Reply::empty(http::status::internal_server_error);
                     std::thread([pipe = *pipe, count, feeder] {
                         for (int i = 0; i < count; ++i) {
                             if (!pipe->push(std::string(64 * 1024, char('a' + i % 26)))) {
                                 feeder->refused = true;
                                 break;
                             }
                             ++feeder->pushed;
                         }
                         pipe->close_thread_side();
                         feeder->ended = true;
                     }).detach();
                     auto executor = co_await asio::this_coro::executor;
                     auto end = std::make_shared<PipeEnd<std::string>>(*pipe, executor);
                     Reply reply = Reply::empty(http::status::ok);
                     reply.source = std::make_shared<BodySource>();
                     reply.source->length = uint64_t(count) * 64 * 1024;
                     reply.source->next = [end] { return pop_from(end); };
                     co_return reply;
                 });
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

TEST(BodySource, ThreadFedPipeStreamsAndStopsWhenTheClientLeaves) {
    auto whole = std::make_shared<Feeder>();
    auto left = std::make_shared<Feeder>();
    std::vector<Route> routes;
    routes.push_back(piped_route("/whole", 40, whole));
    routes.push_back(piped_route("/left", 100000, left));
    RunningServer server(make_router(std::move(routes)));

    RawConnection c(server.host(), server.port());
    auto all = c.exchange(get("/whole", server));
    ASSERT_TRUE(all);
    ASSERT_EQ(all->body.size(), 40u * 64 * 1024);
    EXPECT_EQ(all->body[0], 'a');
    EXPECT_EQ(all->body.back(), char('a' + 39 % 26));
    EXPECT_EQ(whole->pushed.load(), 40);

    {
        RawConnection leaving(server.host(), server.port());
        leaving.send(get("/left", server));
        // The thread runs ahead of the client by the pipe and the socket
        // buffers only.
        while (left->pushed.load() < 8) std::this_thread::yield();
    }
    while (!left->ended.load()) std::this_thread::yield();
    EXPECT_TRUE(left->refused.load());
    EXPECT_LT(left->pushed.load(), 100000);
}

}  // namespace
}  // namespace vh::web_server
