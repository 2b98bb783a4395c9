// The PIN throttle on a simulated clock: five wrong PINs within a minute back
// the address off, attempts inside a back-off are refused unchecked, the
// back-off doubles while the guessing goes on and stops at 15 minutes, a
// right PIN outside a back-off or a quiet quarter of an hour forgets the
// address, a repeated wrong PIN counts once, and the table of addresses stays
// bounded.
#include <gtest/gtest.h>

#include "host/pin_throttle.hpp"

namespace vh::host {
namespace {

using namespace std::chrono_literals;
using Clock = PinThrottle::Clock;

constexpr const char* kPin = "482916";

struct Attempt {
    int at_s;   // seconds on the simulated clock
    char from;  // 'A', 'B', ... one address each
    bool right;
    bool admitted;
    const char* why = "";
};

PinSource source(char name) {
    return PinSource::ipv4({10, 0, 0, uint8_t(name)});
}

// A new guess each time (a guesser does not repeat one).
std::string wrong_guess() {
    static int n = 0;
    return std::to_string(100000 + n++);
}

void run(PinThrottle& throttle, const std::vector<Attempt>& attempts) {
    const Clock::time_point zero{1h};
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(testing::Message() << a.from << " at " << a.at_s << " s: " << a.why);
        const bool got = throttle.admit(source(a.from), kPin, a.right ? kPin : wrong_guess(),
                                        zero + std::chrono::seconds(a.at_s));
        EXPECT_EQ(got, a.admitted);
    }
}

TEST(PinThrottleTest, FiveWrongBackOffThenDoubleUpToFifteenMinutes) {
    PinThrottle throttle;
    run(throttle, {
                      {0, 'A', false, false},
                      {1, 'A', false, false},
                      {2, 'A', false, false},
                      {3, 'A', true, true, "a right PIN before the fifth forgets the four"},
                      {10, 'A', false, false},
                      {11, 'A', false, false},
                      {12, 'A', false, false},
                      {13, 'A', false, false},
                      {14, 'A', false, false, "the fifth wrong PIN in 60 s starts 30 s"},
                      {15, 'A', false, false, "the sixth is refused"},
                      {16, 'A', true, false, "the right PIN is refused inside the back-off"},
                      {16, 'B', true, true, "another address is not held back"},
                      {43, 'A', true, false, "still inside: 14 + 30 = 44"},
                      {44, 'A', true, true, "admitted once it has passed, and forgotten"},
                      {45, 'A', false, false, "forgotten: counting starts again"},
                      {46, 'A', true, true},
                      // Five wrong PINs spread over more than a minute start nothing.
                      {100, 'C', false, false},
                      {120, 'C', false, false},
                      {140, 'C', false, false},
                      {160, 'C', false, false},
                      {161, 'C', false, false, "100 has left the window: four in 60 s"},
                      {162, 'C', true, true},
                      // Guessing on: one guess per back-off, each twice as long.
                      {200, 'D', false, false},
                      {200, 'D', false, false},
                      {200, 'D', false, false},
                      {200, 'D', false, false},
                      {200, 'D', false, false, "30 s, to 230"},
                      {230, 'D', false, false, "the next wrong PIN: 60 s, to 290"},
                      {289, 'D', true, false},
                      {290, 'D', false, false, "120 s, to 410"},
                      {410, 'D', false, false, "240 s, to 650"},
                      {650, 'D', false, false, "480 s, to 1130"},
                      {1130, 'D', false, false, "960 s is past the cap: 900 s, to 2030"},
                      {2029, 'D', true, false},
                      {2030, 'D', false, false, "900 s again, to 2930"},
                      {2929, 'D', true, false},
                      {2930, 'D', true, true, "a right PIN after the back-off resets"},
                      {2931, 'D', false, false, "counting from one again: no back-off"},
                      {2932, 'D', true, true},
                      // A quiet quarter of an hour after a back-off forgets it.
                      {3000, 'E', false, false},
                      {3000, 'E', false, false},
                      {3000, 'E', false, false},
                      {3000, 'E', false, false},
                      {3000, 'E', false, false, "30 s, to 3030"},
                      {3930, 'E', false, false, "900 s after the end: only the first of five"},
                      {3931, 'E', true, true},
                  });
}

TEST(PinThrottleTest, TheRefusedAttemptIsNotChecked) {
    PinThrottle throttle;
    const Clock::time_point t{1h};
    for (int i = 0; i < 5; ++i) throttle.admit(source('A'), kPin, wrong_guess(), t);
    EXPECT_TRUE(throttle.backing_off(source('A'), t));
    // Many refused attempts neither lengthen nor shorten the back-off.
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(throttle.admit(source('A'), kPin, "y", t + 29s));
    EXPECT_FALSE(throttle.backing_off(source('A'), t + 30s));
}

TEST(PinThrottleTest, OneAddressWhateverThePortAndOneIpv6Network) {
    auto udp = [](std::array<uint8_t, 4> ip, uint16_t port) {
        return PinSource::of(platform::UdpAddress::ipv4(ip, port));
    };
    EXPECT_EQ(udp({192, 168, 1, 5}, 1000), udp({192, 168, 1, 5}, 2000));
    EXPECT_NE(udp({192, 168, 1, 5}, 1000), udp({192, 168, 1, 6}, 1000));
    std::array<uint8_t, 16> a{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8};
    std::array<uint8_t, 16> b = a;
    b[15] = 99;
    std::array<uint8_t, 16> c = a;
    c[7] = 2;
    EXPECT_EQ(PinSource::ipv6(a), PinSource::ipv6(b)) << "same /64";
    EXPECT_NE(PinSource::ipv6(a), PinSource::ipv6(c));
    std::array<uint8_t, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 5};
    EXPECT_EQ(PinSource::ipv6(mapped), PinSource::ipv4({192, 168, 1, 5}));
}

TEST(PinThrottleTest, TheTableIsBoundedAndTheOldestGoesFirst) {
    PinThrottle throttle;
    const Clock::time_point t{1h};
    const size_t cap = throttle.settings().max_sources;
    for (uint32_t i = 0; i < cap + 1000; ++i) {
        const PinSource s = PinSource::ipv4({10, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)});
        throttle.admit(s, kPin, "wrong", t);
    }
    EXPECT_EQ(throttle.sources(), cap);

    PinThrottleSettings small;
    small.max_sources = 3;
    PinThrottle few(small);
    for (int i = 0; i < 5; ++i) few.admit(source('A'), kPin, wrong_guess(), t);
    few.admit(source('B'), kPin, "x", t + 1s);
    few.admit(source('C'), kPin, "x", t + 2s);
    EXPECT_FALSE(few.admit(source('A'), kPin, kPin, t + 3s)) << "refusing keeps A the newest";
    few.admit(source('D'), kPin, "x", t + 4s);
    EXPECT_EQ(few.sources(), 3u);
    EXPECT_TRUE(few.backing_off(source('A'), t + 5s)) << "B, touched longest ago, went";
}

// A viewer repeats its hello and retries its session with the PIN it was
// given: copies of one wrong PIN are one wrong attempt while they stay inside
// the window, and the right PIN typed next is admitted.
TEST(PinThrottleTest, ARepeatedWrongPinCountsOnce) {
    PinThrottle throttle;
    const Clock::time_point t{1h};
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(throttle.admit(source('A'), kPin, "48291", t + i * 100ms));
    EXPECT_FALSE(throttle.backing_off(source('A'), t + 10s));
    EXPECT_TRUE(throttle.admit(source('A'), kPin, kPin, t + 11s));

    // Four distinct guesses, then copies of them: still no back-off; a fifth
    // distinct one starts it.
    for (const char* guess : {"1", "2", "3", "4"}) throttle.admit(source('B'), kPin, guess, t);
    for (const char* guess : {"1", "2", "3", "4", "1"})
        throttle.admit(source('B'), kPin, guess, t + 1s);
    EXPECT_FALSE(throttle.backing_off(source('B'), t + 1s));
    throttle.admit(source('B'), kPin, "5", t + 2s);
    EXPECT_TRUE(throttle.backing_off(source('B'), t + 2s));

    // Once its first offer has left the window, the same wrong PIN counts again.
    throttle.admit(source('C'), kPin, "1", t);
    for (const char* guess : {"2", "3", "4"}) throttle.admit(source('C'), kPin, guess, t + 50s);
    throttle.admit(source('C'), kPin, "1", t + 61s);
    throttle.admit(source('C'), kPin, "5", t + 62s);
    EXPECT_TRUE(throttle.backing_off(source('C'), t + 62s));
}

TEST(PinThrottleTest, PinsCompareByEveryByte) {
    EXPECT_TRUE(pins_equal("1234", "1234"));
    EXPECT_FALSE(pins_equal("1234", "1235"));
    EXPECT_FALSE(pins_equal("1234", "12345"));
    EXPECT_FALSE(pins_equal("1234", std::string_view("1234\0", 5)));
    EXPECT_TRUE(pins_equal("", ""));
}

}  // namespace
}  // namespace vh::host
