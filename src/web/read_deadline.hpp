#pragma once
// Ends a socket read that runs past its deadline without closing the socket,
// so that a 408 can still be written: the timer cancels the read, and the
// reader asks whether the timer did it.
//
// One timer serves every read of a connection. It is set for the deadline of
// the read that finds it idle; when it fires it ends the read in progress if
// that read's deadline has passed, sets itself again for that deadline if
// not, and goes idle between reads. A body that arrives in thousands of reads
// within one deadline window thus sets the timer once or twice, not twice a
// read. Deadlines given to later reads of one body never come earlier than
// those of earlier reads (see BodyPace), so a timer set for an earlier read
// never fires too late for a later one; one that would is set again.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>

namespace vh::web_server {

class ReadDeadline {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ReadDeadline(boost::asio::ip::tcp::socket& socket);
    ~ReadDeadline();
    ReadDeadline(const ReadDeadline&) = delete;
    ReadDeadline& operator=(const ReadDeadline&) = delete;

    // A read that must be over by `deadline` is about to start.
    void begin(Clock::time_point deadline);
    // The read is over; true when the deadline ended it.
    bool end();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vh::web_server
