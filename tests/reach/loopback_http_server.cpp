/*
 * Answers real HTTP/1.1 requests on loopback sockets with whatever reply the test's handler
 * returns. The constructor listens before it starts the accept thread, which gives each connection
 * a worker running serve(); that parses one request, calls the handler, records the request and
 * writes the reply. A stop flag ends the waits in the accept loop, in reads and in held replies,
 * while a mutex guards the worker list and the record of requests. The destructor sets the flag
 * before it joins the threads, so the fields they use outlive them.
 */
#include "reach/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace vh::test {
namespace {

// The cast matters: tolower is undefined for negative values, which a plain char above 0x7F can
// be.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

// Codes without a case still make a well-formed status line: 503 goes out as "HTTP/1.1 503
// Status".
std::string reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// One connection, plain or TLS, with reads that give up when the server stops.
struct Connection {
    // Borrowed: the worker lambda in accept_loop() closes it after serve() returns.
    int fd;
    SSL* ssl = nullptr;
    const std::atomic<bool>* stop;

    // Waits in 50 ms slices so that a stopping server is noticed even when the client sends
    // nothing. False means stopped or a poll error; an interrupted poll just tries again.
    bool wait_readable() {
        // Bytes OpenSSL has already decrypted no longer show up in poll() on the descriptor, so
        // without this check a read could wait for data it already holds.
        if (ssl != nullptr && SSL_pending(ssl) > 0) return true;
        while (!stop->load()) {
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, 50);
            if (n > 0) return true;
            if (n < 0 && errno != EINTR) return false;
        }
        return false;
    }
    // Gives the byte count, or zero or less when the peer closed, the read failed or the server is
    // stopping; callers treat all of these as the end of input.
    long read(char* buf, std::size_t n) {
        if (!wait_readable()) return -1;
        if (ssl != nullptr) return SSL_read(ssl, buf, int(n));
        return ::recv(fd, buf, n, 0);
    }
    // Loops because one send may take only part of the data. The 1 MiB cap keeps the length within
    // the int that SSL_write takes, and MSG_NOSIGNAL turns a vanished client into a false return
    // instead of a SIGPIPE that would end the test process.
    bool write(const char* data, std::size_t n) {
        while (n > 0) {
            long w = ssl != nullptr ? SSL_write(ssl, data, int(std::min<std::size_t>(n, 1 << 20)))
                                    : ::send(fd, data, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            data += w;
            n -= std::size_t(w);
        }
        return true;
    }
};

}  // namespace

std::string SeenRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return {};
}

// Tells an absent header from one sent with an empty value, which header() reports alike.
bool SeenRequest::has_header(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return lower(h.first) == lower(name); });
}

// A failure at any step leaves listen_fd_ at -1 and no accept thread, which started() reports as
// false; nothing is thrown for it here.
LoopbackHttpServer::LoopbackHttpServer(Handler handler, const TlsFiles* tls)
    : handler_(std::move(handler)) {
    if (tls != nullptr) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (ctx == nullptr ||
            SSL_CTX_use_certificate_file(ctx, tls->cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
            if (ctx != nullptr) SSL_CTX_free(ctx);
            return;
        }
        tls_ctx_ = ctx;
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname() below reads the choice back into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    port_ = ntohs(addr.sin_port);
    // Started last, since the loop reads listen_fd_. Clients may connect as soon as the
    // constructor returns, because the kernel queues them from listen() on.
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    // Once the acceptor is joined no worker can be added. The list is moved out so the joins run
    // without the mutex, which a worker still needs to record its request; joining under the lock
    // could deadlock.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (tls_ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_ctx_));
}

std::vector<SeenRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

// The 50 ms poll bounds how long the destructor waits for this thread. Finished workers stay in
// the list until the destructor joins them.
void LoopbackHttpServer::accept_loop() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

// Serves a single request per connection. Handlers run on worker threads outside the mutex, so two
// connections can be in the handler at once.
void LoopbackHttpServer::serve(int fd) {
    Connection c{fd, nullptr, &stop_};
    if (tls_ctx_ != nullptr) {
        c.ssl = SSL_new(static_cast<SSL_CTX*>(tls_ctx_));
        SSL_set_fd(c.ssl, fd);
        if (SSL_accept(c.ssl) != 1) {
            SSL_free(c.ssl);
            return;  // the client refused our certificate, as it should for a stranger
        }
    }
    std::string data;
    char buf[65536];
    std::size_t head_end;
    // The head may arrive in several reads, so the search is repeated after each. If input ends
    // first, head_end stays npos and the connection closes without a reply or a record.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const long n = c.read(buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, std::size_t(n));
    }
    if (head_end != std::string::npos) {
        SeenRequest req;
        std::size_t line_start = 0;
        bool first = true;
        while (line_start < head_end) {
            std::size_t line_end = data.find("\r\n", line_start);
            std::string line = data.substr(line_start, line_end - line_start);
            line_start = line_end + 2;
            if (first) {
                first = false;
                // For "GET /loop HTTP/1.1" a is 3 and b is 9, giving the method "GET" and the 5
                // characters "/loop" as target.
                const auto a = line.find(' ');
                const auto b = line.find(' ', a + 1);
                req.method = line.substr(0, a);
                req.target = line.substr(a + 1, b - a - 1);
            } else {
                const auto colon = line.find(':');
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                req.headers.emplace_back(line.substr(0, colon), value);
            }
        }
        const std::string length_text = req.header("Content-Length");
        const std::size_t length = length_text.empty() ? 0 : std::stoul(length_text);
        // Reads may have run past the blank line, so the body starts with what is already in data;
        // only the rest is fetched.
        std::string body = data.substr(head_end + 4);
        while (body.size() < length) {
            const long n = c.read(buf, sizeof buf);
            if (n <= 0) break;
            body.append(buf, std::size_t(n));
        }
        req.body = body.substr(0, length);
        // The request is recorded before any reply byte is sent, so a client that has its answer
        // will find the request in requests().
        Reply reply = handler_(req);
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(req);
        }
        if (reply.silent) {
            while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (!reply.raw.empty()) {
            // Sent byte for byte, with no status line, headers or length added, so a handler can
            // script malformed answers too.
            c.write(reply.raw.data(), reply.raw.size());
        } else {
            const std::size_t body_size =
                reply.generated_body_bytes > 0 ? reply.generated_body_bytes : reply.body.size();
            std::string head =
                "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
            for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
            head +=
                "Content-Length: " + std::to_string(body_size) + "\r\nConnection: close\r\n\r\n";
            bool ok = c.write(head.data(), head.size());
            if (reply.generated_body_bytes > 0) {
                const std::string block(1 << 20, 'x');
                std::size_t left = body_size;
                // Without trickling, pieces are whole blocks: 3,000,000 bytes go out as 1,048,576
                // twice and then 902,848.
                const std::size_t piece =
                    reply.trickle_bytes > 0 ? reply.trickle_bytes : block.size();
                while (ok && left > 0 && !stop_) {
                    const std::size_t n = std::min({left, block.size(), piece});
                    ok = c.write(block.data(), n);
                    left -= n;
                    // No pause follows the last piece: 8 bytes sent singly with a 100 ms gap take
                    // 7 gaps, about 0.7 s.
                    if (reply.trickle_gap_ms > 0 && left > 0)
                        std::this_thread::sleep_for(
                            std::chrono::milliseconds(reply.trickle_gap_ms));
                }
            } else if (ok) {
                c.write(reply.body.data(), reply.body.size());
            }
        }
    }
    if (c.ssl != nullptr) {
        SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
    }
    ::shutdown(fd, SHUT_RDWR);
}

}  // namespace vh::test
