#pragma once
// A private D-Bus for tests: a real dbus-daemon of the session kind on a
// socket of the test's own, open to every name and call, so a test can stand
// in for a desktop service (a tray watcher, logind) without touching the
// machine's own buses.

#include <systemd/sd-bus.h>

#include <string>

#include "platform/process_spawn.hpp"
#include "reach/temp_dir.hpp"

namespace vh::testing {

class PrivateSessionBus {
  public:
    PrivateSessionBus();
    ~PrivateSessionBus() { stop(); }
    bool started() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    // What the daemon printed up to its address (its complaints when it failed).
    const std::string& output() const { return output_; }
    // Ends the daemon: every connection on it breaks.
    void stop();

  private:
    vh::test::TempDir dir_;
    platform::ChildProcess daemon_;
    platform::OwnedFd err_;
    std::string address_;
    std::string output_;
};

// A client connection of the test's own, used from one thread.
sd_bus* open_bus(const std::string& address);

}  // namespace vh::testing
