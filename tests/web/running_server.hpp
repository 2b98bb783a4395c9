#pragma once
// A router served on a free loopback port for the length of a test, and a
// raw HTTP/1.1 client for what a library client will not send (malformed
// heads, chunked bodies, exact header sets, several requests on one socket).

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <string>
#include <thread>

#include "web/http_server.hpp"

namespace vh::web_server::test {

class RunningServer {
  public:
    explicit RunningServer(Router router, const char* address = "127.0.0.1:0",
                           ServerLimits limits = {}) {
        auto listener = bind_http_listener(address);
        if (!listener) {
            ADD_FAILURE() << listener.error();
            return;
        }
        port_ = listener->local.port();
        host_ = listener->local.address().to_string();
        thread_ = std::thread(
            [this, router = std::move(router), l = std::move(*listener), limits]() mutable {
                result_ = serve_router(std::move(router), std::move(l), stop_, limits);
            });
    }
    ~RunningServer() {
        stop_.request_stop();
        if (thread_.joinable()) thread_.join();
        EXPECT_TRUE(result_.ok()) << (result_.ok() ? "" : result_.error());
    }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    uint16_t port() const { return port_; }
    const std::string& host() const { return host_; }
    // "127.0.0.1:port", the Host an administrator's browser sends.
    std::string authority() const { return host_ + ":" + std::to_string(port_); }

  private:
    ServerStopHandle stop_;
    std::thread thread_;
    Status result_;
    uint16_t port_ = 0;
    std::string host_;
};

struct RawResponse {
    unsigned status = 0;
    boost::beast::http::fields headers;
    std::string body;
    bool has_header(boost::beast::http::field f) const { return headers.find(f) != headers.end(); }
    std::string header(boost::beast::http::field f) const {
        const auto it = headers.find(f);
        return it == headers.end() ? std::string() : std::string(it->value());
    }
};

// One connection; requests are written as given and answers parsed in turn.
class RawConnection {
  public:
    RawConnection(const std::string& host, uint16_t port) : socket_(io_) {
        boost::system::error_code ec;
        socket_.connect({boost::asio::ip::make_address(host), port}, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    void send(const std::string& bytes) {
        boost::system::error_code ec;
        boost::asio::write(socket_, boost::asio::buffer(bytes), ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    // Nothing when the server closed or sent no parsable answer.
    std::optional<RawResponse> read(bool head_request = false) {
        namespace http = boost::beast::http;
        http::response_parser<http::string_body> parser;
        parser.skip(head_request);
        parser.body_limit(boost::none);
        boost::system::error_code ec;
        http::read(socket_, buffer_, parser, ec);
        if (ec) return std::nullopt;
        RawResponse r;
        r.status = parser.get().result_int();
        for (const auto& f : parser.get()) r.headers.insert(f.name_string(), f.value());
        r.body = parser.get().body();
        return r;
    }
    // True when the server ends the connection without sending anything more.
    bool closed_by_server() {
        char byte;
        boost::system::error_code ec;
        const std::size_t extra = buffer_.size();
        socket_.read_some(boost::asio::buffer(&byte, 1), ec);
        return extra == 0 && ec;
    }
    std::optional<RawResponse> exchange(const std::string& bytes, bool head_request = false) {
        send(bytes);
        return read(head_request);
    }

  private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

}  // namespace vh::web_server::test
