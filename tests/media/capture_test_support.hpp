#pragma once
// Shared pieces of the capturer tests: a settable clock and pixel checks.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "media/capture_desktop.hpp"
#include "platform/capture_x11.hpp"

namespace vh::test {

class FakeClock {
  public:
    FakeClock()
        : now_(std::make_shared<std::chrono::steady_clock::time_point>(
              std::chrono::steady_clock::time_point{} + std::chrono::hours(1))) {}
    capture::CaptureClock clock() const {
        auto now = now_;
        return [now] { return *now; };
    }
    void advance(std::chrono::milliseconds d) { *now_ += d; }

  private:
    std::shared_ptr<std::chrono::steady_clock::time_point> now_;
};

// The BGRA bytes of a 0xRRGGBB pixel as the capturer stores it.
inline std::array<uint8_t, 4> bgra_of(uint32_t rgb) {
    return {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8),
            static_cast<uint8_t>(rgb >> 16), 255};
}

// Compares a w x h block of the frame at (fx, fy) with `rgb` (w x h values).
inline ::testing::AssertionResult frame_block_is(const capture::CaptureResult& frame, unsigned fx,
                                                 unsigned fy, unsigned w, unsigned h,
                                                 const std::vector<uint32_t>& rgb) {
    if (frame.bgra.size() != static_cast<size_t>(frame.width) * frame.height * 4) {
        return ::testing::AssertionFailure() << "buffer size does not match the frame size";
    }
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            const size_t at = ((static_cast<size_t>(fy) + y) * frame.width + fx + x) * 4;
            const auto want = bgra_of(rgb[static_cast<size_t>(y) * w + x]);
            for (int c = 0; c < 3; ++c) {  // the fourth byte is padding
                if (frame.bgra[at + c] != want[c]) {
                    return ::testing::AssertionFailure()
                           << "pixel (" << fx + x << ", " << fy + y << ") byte " << c << " is "
                           << int(frame.bgra[at + c]) << ", want " << int(want[c]);
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Clears every injected fault before and after a test.
struct FaultReset {
    FaultReset() { platform::capture_fault_injection().clear(); }
    ~FaultReset() { platform::capture_fault_injection().clear(); }
};

}  // namespace vh::test
