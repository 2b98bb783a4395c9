#pragma once
// Which sequence numbers one sender has already used, so a sealed packet that
// is sent again (by anyone who recorded it) is dropped. A sliding window of
// the newest 1024 numbers: a number inside it is taken once, one older than
// it is refused. The viewer's counter starts anywhere in its half and only
// counts up, so the first number seen opens the window.

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace vh::host {

class ReplayWindow {
  public:
    static constexpr std::size_t kSpan = 1024;

    // True, and the number is noted, when it was not seen and is not older
    // than the window.
    bool accept(uint32_t seq);
    // Forgets every number (a sender that started over with a new counter).
    void reset() { *this = ReplayWindow(); }

  private:
    bool started_ = false;
    uint32_t newest_ = 0;
    std::bitset<kSpan> seen_;  // bit i: newest_ - i was seen
};

}  // namespace vh::host
