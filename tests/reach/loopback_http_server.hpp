#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 (port chosen by the kernel), plain
// or TLS, for driving the HTTP client and the ntfy store against real sockets.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vh::test {

struct SeenRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;

    // First header of that name (case-insensitive), or "" when absent.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Answer nothing and hold the connection until the server stops.
    bool silent = false;
    // Sent instead of a formatted answer when not empty.
    std::string raw;
    // A body of this many 'x' bytes is streamed in place of `body` when set.
    std::size_t generated_body_bytes = 0;
    // With a generated body: pieces of this size, one every `trickle_gap_ms`.
    std::size_t trickle_bytes = 0;
    int trickle_gap_ms = 0;
};

struct TlsFiles {
    std::filesystem::path cert;
    std::filesystem::path key;
};

class LoopbackHttpServer {
  public:
    using Handler = std::function<Reply(const SeenRequest&)>;

    explicit LoopbackHttpServer(Handler handler, const TlsFiles* tls = nullptr);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    bool started() const { return listen_fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    std::vector<SeenRequest> requests() const;

  private:
    void accept_loop();
    void serve(int fd);

    Handler handler_;
    void* tls_ctx_ = nullptr;  // SSL_CTX
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<SeenRequest> seen_;
};

}  // namespace vh::test
