#pragma once
// Debian's mosquitto broker on a free loopback port, for the duration of a test.

#include <cstdint>
#include <optional>

#include "platform/process_spawn.hpp"
#include "reach/temp_dir.hpp"

namespace vh::test {

inline constexpr const char* kMosquittoPath = "/usr/sbin/mosquitto";

class MosquittoBroker {
  public:
    MosquittoBroker();
    bool started() const { return port_ != 0; }
    // Debian's package, listed in scripts/packages/reach.txt.
    static bool installed();
    std::uint16_t port() const { return port_; }

  private:
    TempDir dir_;
    std::optional<platform::ChildProcess> process_;
    std::uint16_t port_ = 0;
};

// A port that was free a moment ago (bind to 0, read it, close).
std::uint16_t free_loopback_port();

}  // namespace vh::test
