#pragma once
// Another host that answers the file routes as a test tells it to (a status,
// a body, a body that breaks off), served by the program's own server so the
// client side meets real HTTP, and that notes what it was sent.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "web/route_table.hpp"
#include "web/running_server.hpp"

namespace vh::web_server::test {

struct StubAnswer {
    unsigned status = 200;
    std::string body;
    // Announced instead of the body's own length, for a body that breaks off.
    std::optional<uint64_t> announced;
};

class StubHost {
  public:
    StubHost() : server_(make_router(routes()), "127.0.0.1:0") {}

    uint16_t port() const { return server_.port(); }
    void answer(StubAnswer a) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(a);
    }
    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }
    std::string last_content_length() const {
        std::lock_guard lock(mutex_);
        return content_length_;
    }
    uint64_t bytes_received() const { return bytes_.load(); }

  private:
    static asio::awaitable<Result<std::optional<std::string>>> one_piece(std::string body) {
        if (body.empty()) co_return std::optional<std::string>();
        co_return std::optional<std::string>(std::move(body));
    }

    Reply reply_for(Request& r) {
        std::lock_guard lock(mutex_);
        targets_.push_back(r.target);
        const auto it = r.headers->find(http::field::content_length);
        content_length_ = it == r.headers->end() ? "" : std::string(it->value());
        Reply reply = Reply::empty(static_cast<http::status>(answer_.status));
        reply.body = answer_.body;
        if (answer_.announced) {
            reply.source = std::make_shared<BodySource>();
            reply.source->length = *answer_.announced;
            auto sent = std::make_shared<bool>(false);
            reply.source->next = [body = answer_.body, sent] {
                std::string piece = *sent ? std::string() : body;
                *sent = true;
                return one_piece(std::move(piece));
            };
        }
        return reply;
    }

    asio::awaitable<Reply> count_body(Request& r) {
        uint64_t total = 0;
        while (true) {
            auto piece = co_await r.body_stream->next();
            if (!piece || !*piece) break;
            total += (*piece)->size();
        }
        bytes_ = total;
        co_return reply_for(r);
    }

    std::vector<Route> routes() {
        std::vector<Route> t;
        t.push_back(
            route(http::verb::get, "/api/files/list", Access::none,
                  [this](Request& r) -> asio::awaitable<Reply> { co_return reply_for(r); }));
        t.push_back(
            route(http::verb::get, "/api/files/download/:id", Access::none,
                  [this](Request& r) -> asio::awaitable<Reply> { co_return reply_for(r); }));
        t.push_back(stream_route(http::verb::post, "/api/files/upload", Access::none,
                                 [this](Request& r) { return count_body(r); }));
        return t;
    }

    mutable std::mutex mutex_;
    StubAnswer answer_;
    std::vector<std::string> targets_;
    std::string content_length_;
    std::atomic<uint64_t> bytes_{0};
    RunningServer server_;
};

}  // namespace vh::web_server::test
