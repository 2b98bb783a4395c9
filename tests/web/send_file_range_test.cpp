// Sending a file to a peer that has hung up is an error value, not SIGPIPE:
// these tests run without ignoring the signal, as a program embedding the
// server may.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <optional>
#include <string>

#include "web/send_file_range.hpp"

namespace vh::web_server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(SendFileRange, APeerThatHungUpIsAFailureAndNoSignal) {
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
    ASSERT_EQ(current.sa_handler, SIG_DFL) << "the test needs SIGPIPE's default action";

    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket peer(io);
    peer.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket socket = acceptor.accept();
    // The peer resets the connection; once a send has seen that, the next
    // write to the socket is the one that raises SIGPIPE.
    peer.set_option(asio::socket_base::linger(true, 0));
    peer.close();
    int seen = 0;
    for (int i = 0; i < 1000 && seen == 0; ++i) {
        if (::send(socket.native_handle(), "x", 1, MSG_NOSIGNAL) < 0) seen = errno;
        ::usleep(1000);
    }
    ASSERT_TRUE(seen == ECONNRESET || seen == EPIPE) << seen;

    char path[] = "/tmp/vh-sendfile.XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    ASSERT_EQ(::write(fd, "payload", 7), 7);

    SocketDeadline deadline(socket);
    std::optional<bool> sent;
    asio::co_spawn(io, send_file_range(socket, deadline, fd, 7, 1s),
                   [&](std::exception_ptr, bool ok) { sent = ok; });
    io.run();
    ::close(fd);
    ASSERT_TRUE(sent.has_value());
    EXPECT_FALSE(*sent);
    sigset_t pending;
    ::sigpending(&pending);
    EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0) << "left pending for the thread";
}

}  // namespace
}  // namespace vh::web_server
