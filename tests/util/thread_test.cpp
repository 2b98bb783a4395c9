#include "util/thread.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace vh {
namespace {

TEST(ThreadOsName, ShortensTheDescribedName) {
    const std::pair<std::string, std::string> cases[] = {
        {"vellharbor-video-host", "vh-video-host"},
        {"vellharbor-udp-rx", "vh-udp-rx"},
        {"vellharbor-tunnel-watch", "vh-tunnel-watch"},   // exactly 15 bytes
        {"vellharbor-shortcode-pub", "vh-shortcode-pu"},  // cut to 15
        {"vellharbor-vigem-ds4-rumble-3", "vh-vigem-ds4-ru"},
        {"vellharbor-", "vh-"},
        {"worker", "worker"},  // no prefix: kept
        {"a-very-long-plain-thread-name", "a-very-long-pla"},
        {"vellharbor-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",  // é x6
         "vh-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"vellharbor-x\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",  // no half character
         "vh-x\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
    };
    for (const auto& [described, os] : cases) {
        EXPECT_EQ(thread_os_name(described), os) << described;
        EXPECT_LE(thread_os_name(described).size(), 15u);
    }
}

TEST(SpawnNamedThread, TheThreadCarriesBothNames) {
    std::string os_name, described;
    auto t = spawn_named_thread("vellharbor-pad-poller", [&] {
        os_name = current_thread_os_name();
        described = current_thread_name();
    });
    t.join();
    EXPECT_EQ(os_name, "vh-pad-poller");
    EXPECT_EQ(described, "vellharbor-pad-poller");
    EXPECT_EQ(current_thread_name(), "");  // the caller's own name is untouched

    auto r = try_spawn_named_thread("vellharbor-shortcode-pub",
                                    [&] { os_name = current_thread_os_name(); });
    ASSERT_TRUE(r.ok());
    r->join();
    EXPECT_EQ(os_name, "vh-shortcode-pu");
}

TEST(SpawnNamedThread, AnEscapingExceptionEndsOnlyThatThread) {
    struct Case {
        std::function<void()> body;
        std::string line;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("capture device lost"); },
         "Thread vellharbor-audio-cap ended by an exception: capture device lost\n"},
        {[] { throw 42; },
         "Thread vellharbor-audio-cap ended by an exception: unknown exception\n"},
    };
    for (const auto& c : cases) {
        bool after_throw = false;
        testing::internal::CaptureStderr();
        auto t = spawn_named_thread("vellharbor-audio-cap", [&] {
            c.body();
            after_throw = true;
        });
        t.join();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_FALSE(after_throw);
    }
}

TEST(SpawnNamedThread, MoveOnlyBodies) {
    auto value = std::make_unique<int>(5);
    int seen = 0;
    auto t = spawn_named_thread("vellharbor-test", [v = std::move(value), &seen] { seen = *v; });
    t.join();
    EXPECT_EQ(seen, 5);
}

}  // namespace
}  // namespace vh
