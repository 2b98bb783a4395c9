#pragma once
// What a route of the local server works with: the request as the router
// hands it over (decoded inputs, peer address, body) and the reply it gives
// back. A handler never touches the socket; the router reads and writes it.

#include <any>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace vh::platform {
class OwnedFd;
}  // namespace vh::platform

namespace vh::web_server {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// The largest JSON body a route reads whole.
inline constexpr std::size_t kJsonBodyLimit = 2'097'152;
// Pieces of a streamed (upload) body are at most this long.
inline constexpr std::size_t kStreamPieceBytes = 256 * 1024;

inline constexpr const char* kJsonContentType = "application/json";
inline constexpr const char* kTextContentType = "text/plain; charset=utf-8";

using QueryMap = std::map<std::string, std::string>;

// The pieces of a streamed request body in order. `next` gives one piece of
// at most kStreamPieceBytes, nothing at the end of the body, or a failure
// ("Failed to read the request body: …") after which the connection closes.
struct BodyStream {
    std::function<asio::awaitable<Result<std::optional<std::string>>>()> next;
};

// One request as the router hands it to a handler. The references stay valid
// until the handler's reply has been written.
struct Request {
    http::verb method = http::verb::get;
    bool head = false;  // a HEAD answered by a GET route: the body is dropped
    const http::fields* headers = nullptr;
    std::string target;  // as sent: path and query
    std::string path;    // the raw path, not decoded
    // The decoded :id and :room segments.
    std::map<std::string, std::string> params;
    // The decoded query; only for routes that read one.
    QueryMap query;
    // JSON routes: the body text, its strict parse, and the route's typed value.
    std::string body;
    json::Value json;
    std::any typed;
    // Streamed routes: the body, read as the handler asks for it.
    BodyStream* body_stream = nullptr;
    // The TCP connection's remote address.
    tcp::endpoint peer;
    // Where blocking work goes (file reads, dialogs, name lookups, engine start).
    asio::any_io_executor blocking;
    // Where upload bodies are written; none: the blocking pool.
    asio::any_io_executor disk;

    const http::fields& header_fields() const { return *headers; }
};

// A reply body made piece by piece, for downloads of any size. `length`
// bytes are announced (as Content-Length unless the reply's headers carry
// one). `next` gives the following piece, nothing at the end, or a failure
// that aborts the reply: the connection closes and the client sees fewer
// bytes than announced. Pieces beyond `length` are cut, and a body that ends
// short of it closes the connection too, so keep-alive framing never breaks.
// It is not asked at all for HEAD, and dropped with the reply. A body that is
// a file on disk sets `file` instead of `next`: the connection sends the
// file's first `length` bytes from the page cache, closing the connection
// when the file turns out shorter.
struct BodySource {
    uint64_t length = 0;
    std::function<asio::awaitable<Result<std::optional<std::string>>>()> next;
    std::shared_ptr<platform::OwnedFd> file;
};

struct Reply {
    http::status status = http::status::ok;
    std::string content_type;  // empty: no Content-Type header
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The connection ends after this reply.
    bool close = false;
    // Set: the body comes from here, and `body` is not sent.
    std::shared_ptr<BodySource> source = nullptr;

    static Reply json(std::string body) {
        return Reply{http::status::ok, kJsonContentType, std::move(body), {}, false};
    }
    // A generic JSON value: keys in byte order (nlohmann::json keeps objects
    // in a std::map), floats as doubles, invalid UTF-8 replaced.
    static Reply generic_json(const nlohmann::json& value);
    static Reply text(http::status status, std::string body) {
        return Reply{status, kTextContentType, std::move(body), {}, false};
    }
    static Reply empty(http::status status) { return Reply{status, {}, {}, {}, false}; }
    static Reply forbidden() { return empty(http::status::forbidden); }
};

// Runs `work` on the blocking pool and resumes the handler with its result.
// The handler's coroutine stays suspended meanwhile: only `work` runs on the
// pool, so nothing of the connection is touched from two threads.
//
// GCC 12 destroys a temporary that is an argument inside a co_await
// expression twice (a prvalue lambda, a Reply, anything with a destructor):
// name such an argument first and pass it moved, in every coroutine.
//
//   auto work = [state] { return read_files(*state); };
//   std::string text = co_await on_blocking_pool(request, std::move(work));
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_pool(asio::any_io_executor pool, F work) {
    using R = std::invoke_result_t<F&>;
    static_assert(std::is_default_constructible_v<R>, "blocking work gives back a value");
    // A plain post there and a dispatch back: cheaper than spawning a
    // coroutine on the pool, which the status poll would pay every second.
    auto initiate = [pool = std::move(pool)](auto handler, F job) {
        auto back = asio::get_associated_executor(handler);
        auto guard = asio::make_work_guard(back);
        asio::post(pool, [handler = std::move(handler), job = std::move(job),
                          guard = std::move(guard)]() mutable {
            // An exception must not end a pool thread: it is rethrown in the
            // handler, whose connection answers 500.
            std::exception_ptr failure;
            R result{};
            try {
                result = job();
            } catch (...) {
                failure = std::current_exception();
            }
            auto executor = guard.get_executor();
            asio::dispatch(executor, [handler = std::move(handler), failure,
                                      result = std::move(result)]() mutable {
                std::move(handler)(failure, std::move(result));
            });
        });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, R)>(
        std::move(initiate), asio::use_awaitable, std::move(work));
}

template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(const Request& request, F work) {
    return on_pool(request.blocking, std::move(work));
}

// The same on the pool of upload writes (the blocking pool when there is none).
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_disk_pool(const Request& request, F work) {
    return on_pool(request.disk ? request.disk : request.blocking, std::move(work));
}

}  // namespace vh::web_server
