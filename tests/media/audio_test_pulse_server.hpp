#pragma once
// A PulseAudio daemon of the test's own, with a null sink as default device, on a
// socket in a fresh folder. The environment's shared daemon serves every test
// process of a parallel run, so tests that play, listen for silence or stop the
// server use one of these instead and cannot hear each other.

#include <sys/types.h>

#include <string>
#include <vector>

namespace vh::testing {

class PrivatePulseServer {
  public:
    PrivatePulseServer();   // starts the daemon; ready() tells whether it came up
    ~PrivatePulseServer();  // kills it and removes its folder
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    bool ready() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    // "unix:/.../native", for PULSE_SERVER.
    std::string address() const { return "unix:" + socket_; }

    // Kills the daemon at once (as a crash would) and waits for it to be gone.
    void kill_now();
    // Starts a new daemon on the same socket; false when it did not come up.
    bool start();

    // Runs pactl against this daemon; true when it exits with 0.
    bool pactl(const std::vector<std::string>& args) const;

  private:
    std::string folder_;
    std::string socket_;
    std::string script_;
    std::string error_;
    pid_t pid_ = -1;
};

// Points this process's sound connections at `address` for the scope (set before
// any audio thread starts, restored after they have ended).
class ScopedPulseServer {
  public:
    explicit ScopedPulseServer(const std::string& address);
    ~ScopedPulseServer();
    ScopedPulseServer(const ScopedPulseServer&) = delete;
    ScopedPulseServer& operator=(const ScopedPulseServer&) = delete;

  private:
    bool had_previous_ = false;
    std::string previous_;
};

}  // namespace vh::testing
