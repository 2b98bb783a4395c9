#include "web/http_server.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "util/thread.hpp"
#include "web/connection_admission.hpp"
#include "web/http_connection.hpp"

namespace vh::web_server {
namespace {

using namespace std::chrono_literals;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Every descriptor of the program is close-on-exec, so a program it starts
// never holds a client's connection or the listening port.
void set_close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Accept failures that pass: the peer gave up, or the process is out of
// descriptors or memory for a moment.
bool accept_error_passes(const boost::system::error_code& ec) {
    namespace e = asio::error;
    return ec == e::connection_aborted || ec == e::interrupted || ec == e::try_again ||
           ec == e::no_descriptors || ec == e::no_buffer_space || ec == e::no_memory ||
           ec == e::connection_reset || ec == boost::system::errc::too_many_files_open_in_system;
}

bool out_of_resources(const boost::system::error_code& ec) {
    namespace e = asio::error;
    return ec == e::no_descriptors || ec == e::no_buffer_space || ec == e::no_memory ||
           ec == boost::system::errc::too_many_files_open_in_system;
}

Result<tcp::endpoint> parse_socket_address(std::string_view text) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return fail("invalid socket address syntax");
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return fail("invalid socket address syntax");
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (port.empty() || port.size() > 5) return fail("invalid socket address syntax");
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return fail("invalid socket address syntax");
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return fail("invalid socket address syntax");
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(std::string(host), ec);
    if (ec || (text.starts_with('[') != address.is_v6()))
        return fail("invalid socket address syntax");
    return tcp::endpoint(address, static_cast<unsigned short>(value));
}

struct AcceptOutcome {
    std::string error;  // empty: stopped
};

// A descriptor held back for the moment the process has none left: closed,
// it lets the accept loop take the waiting connection and close it at once,
// so the listener's queue drains instead of waking the loop again and again.
class ReserveDescriptor {
  public:
    ReserveDescriptor() { take(); }
    ~ReserveDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReserveDescriptor(const ReserveDescriptor&) = delete;
    ReserveDescriptor& operator=(const ReserveDescriptor&) = delete;

    // Accepts one waiting connection and closes it; true when one was there.
    bool refuse_one(int listener) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) ::close(fd);
        take();
        return fd >= 0;
    }

  private:
    void take() { fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
    int fd_ = -1;
};

std::size_t total_connection_cap(const ServerLimits& limits, uint64_t descriptor_limit) {
    if (limits.connections_total != 0) return limits.connections_total;
    // Half the descriptors: the rest stay for the files of uploads and
    // downloads, the engine, the display and the child processes' pipes.
    const uint64_t half = std::max<uint64_t>(descriptor_limit / 2, 16);
    return static_cast<std::size_t>(std::min<uint64_t>(half, kMaxConnections));
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, Router router,
                                  asio::any_io_executor blocking, asio::any_io_executor disk,
                                  const ServerStopHandle& stop, AcceptOutcome& outcome,
                                  asio::io_context& io, ServerLimits limits,
                                  std::shared_ptr<ConnectionAdmission> admission) {
    ReserveDescriptor reserve;
    while (true) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), kAwait);
        if (stop.stop_requested()) break;
        if (ec) {
            if (!accept_error_passes(ec)) {
                outcome.error = "HTTP server error: " + ec.message();
                io.stop();
                break;
            }
            if (out_of_resources(ec)) {
                // Out of descriptors: shed what waits, then give the
                // connections that are ending a moment to free theirs. The
                // pause is short so that new connections, the local
                // administrator's among them, are taken again soon.
                for (int shed = 0; shed < 64 && reserve.refuse_one(acceptor.native_handle());
                     ++shed) {
                }
                asio::steady_timer pause(io, 20ms);
                co_await pause.async_wait(kAwait);
            }
            continue;
        }
        boost::system::error_code ignored;
        const tcp::endpoint peer = socket.remote_endpoint(ignored);
        if (ignored) continue;  // the peer is already gone
        std::shared_ptr<void> ticket = admission->admit(peer.address());
        if (!ticket) {
            // Over a limit: closed at once, before anything is read.
            socket.close(ignored);
            continue;
        }
        set_close_on_exec(socket.native_handle());
        socket.set_option(tcp::no_delay(true), ignored);
        auto executor = socket.get_executor();
        asio::co_spawn(executor,
                       serve_connection(std::move(socket), peer, router, blocking, disk, limits,
                                        std::move(ticket)),
                       [](std::exception_ptr) {});
    }
}

}  // namespace

ServerStopHandle::ServerStopHandle() : state_(std::make_shared<State>()) {}

void ServerStopHandle::request_stop() const {
    // The server's stop action runs under the lock, so that a server that
    // detaches (and then goes away) never meets one still running.
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
    if (state_->on_stop) state_->on_stop();
    state_->on_stop = nullptr;
}

bool ServerStopHandle::stop_requested() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopped;
}

void ServerStopHandle::attach(std::function<void()> on_stop) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stopped) {
            state_->on_stop = std::move(on_stop);
            return;
        }
    }
    on_stop();
}

void ServerStopHandle::detach() const {
    std::lock_guard lock(state_->mutex);
    state_->on_stop = nullptr;
}

HttpListener& HttpListener::operator=(HttpListener&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = other.fd;
        local = other.local;
        other.fd = -1;
    }
    return *this;
}

HttpListener::~HttpListener() {
    if (fd >= 0) ::close(fd);
}

Result<HttpListener> bind_http_listener(std::string_view address) {
    const auto failed = [&](const std::string& error) {
        return fail("Failed binding HTTP/WS server on " + std::string(address) + ": " + error);
    };
    auto endpoint = parse_socket_address(address);
    if (!endpoint) return failed(endpoint.error());

    asio::io_context io;
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(endpoint->protocol(), ec);
    if (!ec) set_close_on_exec(acceptor.native_handle());
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(*endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failed(ec.message());
    HttpListener listener;
    listener.local = acceptor.local_endpoint(ec);
    if (ec) return failed(ec.message());
    listener.fd = acceptor.release(ec);
    if (ec) return failed(ec.message());
    return listener;
}

uint64_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

Status serve_router(Router router, HttpListener listener, const ServerStopHandle& stop,
                    ServerLimits limits) {
    const uint64_t descriptors = raise_descriptor_limit();
    auto admission = ConnectionAdmission::create(limits.connections_per_address,
                                                 total_connection_cap(limits, descriptors));
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    // Declared before the pool so that the pool is joined first: a blocking
    // job that ends hands its result back through the io_context.
    asio::io_context io(static_cast<int>(workers));
    asio::thread_pool blocking(kBlockingThreads);
    // Upload writes queue here, apart: thousands of open uploads fill this
    // queue, and the status poll and the other routes' work never wait
    // behind them.
    asio::thread_pool disk(kDiskThreads);

    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.assign(listener.local.protocol(), listener.fd, ec);
    if (ec) return fail("HTTP server error: " + ec.message());
    listener.fd = -1;  // the acceptor owns it now
    // The reserve descriptor's accept must never wait.
    acceptor.native_non_blocking(true, ec);

    AcceptOutcome outcome;
    // An acceptor is not safe to use from two threads at once, and every
    // worker runs the io_context: the accept loop and the stop action share
    // one strand, so a close never meets an accept being started elsewhere.
    const auto accept_strand = asio::make_strand(io);
    asio::co_spawn(
        accept_strand,
        accept_loop(acceptor, std::move(router), blocking.get_executor(), disk.get_executor(), stop,
                    outcome, io, limits, std::move(admission)),
        [](std::exception_ptr) {});
    stop.attach([&io, &acceptor, accept_strand] {
        asio::post(accept_strand, [&io, &acceptor] {
            boost::system::error_code ignored;
            acceptor.close(ignored);
            io.stop();
        });
    });

    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i) {
        auto thread = try_spawn_named_thread("vellharbor-http", [&io] { io.run(); });
        if (thread) threads.push_back(std::move(*thread));
    }
    io.run();
    stop.detach();
    io.stop();
    for (auto& t : threads) t.join();
    disk.stop();
    disk.join();
    blocking.stop();
    blocking.join();

    if (!outcome.error.empty()) return fail(outcome.error);
    return {};
}

}  // namespace vh::web_server
