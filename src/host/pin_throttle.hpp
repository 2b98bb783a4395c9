#pragma once
// One throttle for every place a PIN is checked (the file routes, /ws/stream,
// the UDP hello), so that guessing a PIN costs time wherever it is tried.
//
// Per source address (never per port: a new port is free):
//  - Five wrong PINs within 60 s start a back-off of 30 s. During a back-off
//    every attempt from the address, right or wrong, is refused without
//    being looked at, and the caller answers exactly as for a wrong PIN.
//    Refused attempts neither lengthen nor shorten the back-off.
//  - After a back-off has run out the address stays marked: its next wrong
//    PIN, if it comes within 15 min of the back-off's end, starts the next
//    back-off at twice the length (30 s, 60 s, 2 min, ... at most 15 min). So
//    a guesser who keeps going gets one guess per back-off.
//  - A right PIN outside a back-off forgets the address entirely; so does a
//    quiet 15 min after a back-off's end (then five wrong PINs in 60 s are
//    needed again).
//  - A wrong PIN the address already offered within the window counts once:
//    repeating a guess gains a guesser nothing, while a viewer repeats its
//    hello until answered and retries its session with the same PIN, and a
//    user who mistyped the PIN once must not be backed off by those copies.
// The table holds at most a fixed number of addresses; a new one past that
// pushes out the one touched longest ago. Only wrong PINs create entries.
//
// The caller leaves out what the throttle must not see: the local
// administrator's requests, and every check of a host without a PIN (an open
// host checks nothing and counts nothing). The clock is the caller's: each
// call passes "now".

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string_view>
#include <vector>

#include "platform/udp_socket.hpp"

namespace vh::host {

// Where an attempt came from, without the port. An IPv4-mapped IPv6 address
// is the IPv4 address; any other IPv6 address counts by its first 64 bits,
// the part one subscriber's network is given.
struct PinSource {
    bool v6 = false;
    std::array<uint8_t, 16> ip{};

    static PinSource ipv4(std::array<uint8_t, 4> octets);
    static PinSource ipv6(const std::array<uint8_t, 16>& bytes);
    static PinSource of(const platform::UdpAddress& address);

    auto operator<=>(const PinSource&) const = default;
};

struct PinThrottleSettings {
    int wrong_allowed = 5;  // within `wrong_window`
    std::chrono::seconds wrong_window{60};
    std::chrono::seconds first_back_off{30};
    std::chrono::seconds longest_back_off{15 * 60};
    std::chrono::seconds forget_after{15 * 60};  // quiet time after a back-off
    std::size_t max_sources = 4096;
};

class PinThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    explicit PinThrottle(PinThrottleSettings settings = {}) : settings_(settings) {}

    // True when `offered` is the host's PIN and the source is not backing off.
    // `expected` is the host's PIN as stored and must not be empty; `offered`
    // is compared as given (the caller trims it where its protocol says so).
    bool admit(const PinSource& source, std::string_view expected, std::string_view offered,
               Clock::time_point now);

    // True while attempts from the source are refused unchecked.
    bool backing_off(const PinSource& source, Clock::time_point now) const;
    std::size_t sources() const { return entries_.size(); }
    // How many offers were compared with the PIN (refused ones are not).
    uint64_t checked() const { return checked_; }
    const PinThrottleSettings& settings() const { return settings_; }

  private:
    struct Entry {
        struct Wrong {
            Clock::time_point at;
            std::size_t fingerprint;  // of the PIN offered; never the PIN itself
        };
        // The distinct wrong PINs still inside the window.
        std::vector<Wrong> wrong;
        Clock::duration back_off{};  // zero: never backed off
        Clock::time_point blocked_until{};
        std::list<PinSource>::iterator age;
    };

    void note_wrong(const PinSource& source, std::string_view offered, Clock::time_point now);
    Entry& entry_for(const PinSource& source);
    void forget(std::map<PinSource, Entry>::iterator it);

    PinThrottleSettings settings_;
    std::map<PinSource, Entry> entries_;
    std::list<PinSource> by_age_;  // front: touched longest ago
    uint64_t checked_ = 0;
};

// Same length and same bytes, in a time that does not depend on where the
// first difference is.
bool pins_equal(std::string_view a, std::string_view b);

}  // namespace vh::host
