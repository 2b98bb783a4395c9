#include "web/send_file_range.hpp"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

namespace vh::web_server {
namespace {

namespace asio = boost::asio;

// One call moves at most this much, so a worker with a cold file comes back
// to its other connections between disk reads.
constexpr std::size_t kSendfileStep = 1 << 20;
// Where the file system cannot splice into a socket, the bytes are read and
// written in pieces of this size instead.
constexpr std::size_t kCopyPiece = 256 * 1024;

// What one call of sendfile leaves the loop to do.
enum class Moved { go_on, wait, end, failed, unsupported };

// sendfile(2) has no MSG_NOSIGNAL: writing to a peer that has gone raises
// SIGPIPE. It is held back for this thread during the call and taken if the
// call raised it, so a peer hanging up is an error value whether or not the
// process ignores the signal.
ssize_t sendfile_without_sigpipe(int socket, int fd, off_t& offset, std::size_t count) {
    sigset_t pipe_only;
    sigset_t before;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    sigset_t pending;
    sigpending(&pending);
    const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n = ::sendfile(socket, fd, &offset, count);
    const int error = errno;
    if (n < 0 && error == EPIPE && !already_pending) {
        const timespec now{};
        while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return n;
}

Moved move_with_sendfile(int socket, int fd, off_t& offset, uint64_t left) {
    const ssize_t n =
        sendfile_without_sigpipe(socket, fd, offset, std::min<uint64_t>(left, kSendfileStep));
    if (n > 0) return Moved::go_on;
    if (n == 0) return Moved::end;
    if (errno == EINTR) return Moved::go_on;
    if (errno == EAGAIN) return Moved::wait;
    if (errno == EINVAL || errno == ENOSYS) return Moved::unsupported;
    return Moved::failed;
}

}  // namespace

asio::awaitable<bool> send_file_range(asio::ip::tcp::socket& socket, SocketDeadline& deadline,
                                      int fd, uint64_t length,
                                      std::chrono::steady_clock::duration idle) {
    boost::system::error_code ec;
    socket.native_non_blocking(true, ec);
    if (ec) co_return false;
    const auto wait_for_room = [&]() -> asio::awaitable<bool> {
        deadline.begin(SocketDeadline::Clock::now() + idle);
        auto [wec] = co_await socket.async_wait(asio::ip::tcp::socket::wait_write,
                                                asio::as_tuple(asio::use_awaitable));
        const bool late = deadline.end();
        co_return !wec && !late;
    };

    off_t offset = 0;
    bool spliced = true;
    while (spliced && static_cast<uint64_t>(offset) < length) {
        switch (move_with_sendfile(socket.native_handle(), fd, offset,
                                   length - static_cast<uint64_t>(offset))) {
            case Moved::go_on:
                break;
            case Moved::wait:
                if (!co_await wait_for_room()) co_return false;
                break;
            case Moved::unsupported:
                spliced = false;
                break;
            case Moved::end:
            case Moved::failed:
                co_return false;
        }
    }

    std::vector<char> piece;
    while (static_cast<uint64_t>(offset) < length) {
        piece.resize(std::min<uint64_t>(kCopyPiece, length - static_cast<uint64_t>(offset)));
        const ssize_t got = ::pread(fd, piece.data(), piece.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) co_return false;
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(got)) {
            const ssize_t n = ::send(socket.native_handle(), piece.data() + written,
                                     static_cast<std::size_t>(got) - written, MSG_NOSIGNAL);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                if (!co_await wait_for_room()) co_return false;
            } else if (!(n < 0 && errno == EINTR)) {
                co_return false;
            }
        }
        offset += got;
    }
    co_return true;
}

}  // namespace vh::web_server
