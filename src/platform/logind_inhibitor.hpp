#pragma once
// Keeps the system from suspending or going idle while a value lives: a
// "sleep:idle" inhibitor of systemd-logind in "block" mode, asked for over the
// system bus. Logind hands back a descriptor and holds the inhibitor for as
// long as any copy of it is open, so the value closing its copy releases it,
// and a crashed host never leaves the machine unable to sleep.
//
// The bus is the system bus, or the one at the address in
// $VELLHARBOR_LOGIND_BUS_ADDRESS when that is set (tests point it at a
// private bus). Best effort: without a bus or a logind, nothing is held and
// nothing is said.

#include <chrono>
#include <string>

namespace vh::platform {

inline constexpr const char* kLogindBusAddressVariable = "VELLHARBOR_LOGIND_BUS_ADDRESS";
// A logind that does not answer by then is taken as absent.
inline constexpr std::chrono::milliseconds kLogindCallTimeout{2000};

class LogindSleepInhibitor {
  public:
    LogindSleepInhibitor(const std::string& who, const std::string& why);
    ~LogindSleepInhibitor();
    LogindSleepInhibitor(LogindSleepInhibitor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    LogindSleepInhibitor& operator=(LogindSleepInhibitor&& other) noexcept;
    LogindSleepInhibitor(const LogindSleepInhibitor&) = delete;
    LogindSleepInhibitor& operator=(const LogindSleepInhibitor&) = delete;

    // True while this value holds an inhibitor.
    bool active() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace vh::platform
