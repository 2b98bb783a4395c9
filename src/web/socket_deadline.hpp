#pragma once
// Ends a socket read, or a wait for room to write, that runs past its
// deadline without closing the socket, so that a 408 can still be written:
// the timer cancels the socket's operations, and the waiter asks whether the
// timer did it.
//
// One timer serves every wait of a connection. It is set for the deadline of
// the wait that finds it idle; when it fires it ends the wait in progress if
// that wait's deadline has passed, sets itself again for that deadline if
// not, and goes idle between waits. A body that arrives in thousands of reads
// within one deadline window thus sets the timer once or twice, not twice a
// read. Deadlines given to later waits never come earlier than those of
// earlier ones (see BodyPace), so a timer set for an earlier wait never fires
// too late for a later one; one that would is set again.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>

namespace vh::web_server {

class SocketDeadline {
  public:
    using Clock = std::chrono::steady_clock;

    explicit SocketDeadline(boost::asio::ip::tcp::socket& socket);
    ~SocketDeadline();
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;

    // A read or wait that must be over by `deadline` is about to start.
    void begin(Clock::time_point deadline);
    // It is over; true when the deadline ended it.
    bool end();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vh::web_server
