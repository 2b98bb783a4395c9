#pragma once
// A WebSocket client for the tests, on Beast like the server but with its own
// io_context on the test's thread. Every wait is bounded, so a session that
// never answers fails its test instead of hanging it.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vh::web_server::test {

struct WsMessage {
    bool text = false;
    std::string bytes;
    uint8_t kind() const { return bytes.empty() ? 0 : static_cast<uint8_t>(bytes[0]); }
};

class WsTestClient {
  public:
    using Socket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

    // Connects and upgrades; none (with the reason in `error`) when either fails.
    // `host` is the Host the upgrade names (default: the administrator's).
    static std::unique_ptr<WsTestClient> connect(uint16_t port, const std::string& target,
                                                 std::string* error = nullptr,
                                                 std::string host = {}) {
        auto client = std::unique_ptr<WsTestClient>(new WsTestClient());
        boost::system::error_code ec;
        client->ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
        if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
        if (!ec) client->ws_.handshake(host, target, ec);
        if (ec) {
            if (error) *error = ec.message();
            return nullptr;
        }
        client->ws_.read_message_max(0);  // the tests judge sizes themselves
        client->ws_.auto_fragment(false);
        return client;
    }

    // The next message, or none when the connection ended, failed or nothing
    // came within `limit` (then `last_error` says which).
    std::optional<WsMessage> read(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        buffer_.clear();
        bool done = false;
        boost::system::error_code ec;
        ws_.async_read(buffer_, [&](boost::system::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        run_until(done, limit);
        if (!done) {
            last_error = boost::asio::error::timed_out;
            return std::nullopt;
        }
        last_error = ec;
        if (ec) return std::nullopt;
        const auto data = buffer_.cdata();
        return WsMessage{ws_.got_text(),
                         std::string(static_cast<const char*>(data.data()), data.size())};
    }

    // Reads until `wanted` holds for a message, which is returned; the ones
    // before it go to `skipped` when given.
    std::optional<WsMessage> read_until(
        const std::function<bool(const WsMessage&)>& wanted,
        std::vector<WsMessage>* skipped = nullptr,
        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < give_up) {
            auto m = read(std::chrono::duration_cast<std::chrono::milliseconds>(
                give_up - std::chrono::steady_clock::now()));
            if (!m) return std::nullopt;
            if (wanted(*m)) return m;
            if (skipped) skipped->push_back(std::move(*m));
        }
        return std::nullopt;
    }

    // True when the server ends the connection (no close frame needed)
    // before another message.
    bool ends_without_message() {
        const auto m = read();
        return !m && last_error != boost::asio::error::timed_out;
    }

    bool send_text(const std::string& text) { return write(true, text.data(), text.size()); }
    bool send_binary(std::span<const uint8_t> bytes) {
        return write(false, bytes.data(), bytes.size());
    }
    bool send_binary(const std::string& bytes) { return write(false, bytes.data(), bytes.size()); }

    void close() {
        boost::system::error_code ignored;
        ws_.close(boost::beast::websocket::close_code::normal, ignored);
    }
    // Drops the TCP connection without a close frame.
    void drop() {
        boost::system::error_code ignored;
        ws_.next_layer().close(ignored);
    }
    Socket& socket() { return ws_; }

    boost::system::error_code last_error;

  private:
    WsTestClient() : ws_(io_) {}

    bool write(bool text, const void* data, std::size_t size) {
        ws_.text(text);
        boost::system::error_code ec;
        ws_.write(boost::asio::buffer(data, size), ec);
        last_error = ec;
        return !ec;
    }

    void run_until(const bool& done, std::chrono::milliseconds limit) {
        io_.restart();
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < give_up) {
            io_.run_for(std::chrono::milliseconds(20));
            io_.restart();
        }
        if (!done) {
            // The stream is of no further use after a timed-out read.
            boost::system::error_code ignored;
            ws_.next_layer().close(ignored);
            io_.run_for(std::chrono::milliseconds(100));
        }
    }

    boost::asio::io_context io_;
    Socket ws_;
    boost::beast::flat_buffer buffer_;
};

inline std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace vh::web_server::test
