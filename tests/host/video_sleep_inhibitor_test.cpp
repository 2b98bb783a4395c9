// The logind inhibitor where there is nothing to ask: no bus at the address,
// or a bus without logind. Nothing is held, nothing fails, and the answer
// comes at once rather than after a time-out.
#include <gtest/gtest.h>

#include <chrono>

#include "host/eventually.hpp"
#include "platform/logind_inhibitor.hpp"
#include "reach/temp_dir.hpp"
#include "support/fake_logind.hpp"
#include "support/private_bus.hpp"
#include "util/env_guard.hpp"

namespace vh::platform {
namespace {

TEST(LogindSleepInhibitor, WithoutLogindNothingIsHeld) {
    vh::test::TempDir tmp;
    vh::testing::PrivateSessionBus bus;
    ASSERT_TRUE(bus.started()) << bus.output();
    const std::string addresses[] = {"unix:path=" + (tmp.path() / "nobody").string(),
                                     bus.address()};
    vh::test::EnvGuard env;
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        env.set(kLogindBusAddressVariable, address);
        const auto start = std::chrono::steady_clock::now();
        LogindSleepInhibitor inhibitor("VellHarbor", "test");
        EXPECT_FALSE(inhibitor.active());
        EXPECT_LT(std::chrono::steady_clock::now() - start, kLogindCallTimeout);
    }
}

TEST(LogindSleepInhibitor, HeldWhileTheValueLivesAndMovesWithIt) {
    vh::testing::PrivateSessionBus bus;
    ASSERT_TRUE(bus.started()) << bus.output();
    vh::testing::FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.owns_name());
    vh::test::EnvGuard env;
    env.set(kLogindBusAddressVariable, bus.address());
    {
        LogindSleepInhibitor first("VellHarbor", "test");
        ASSERT_TRUE(first.active());
        EXPECT_EQ(logind.held(), 1u);
        LogindSleepInhibitor moved(std::move(first));
        EXPECT_FALSE(first.active());
        EXPECT_TRUE(moved.active());
        EXPECT_EQ(logind.held(), 1u);
    }
    // The bus daemon closes its own passing copy just after it delivered the
    // reply, so the release may show a moment late.
    EXPECT_TRUE(vh::testing::eventually([&] { return logind.held() == 0; }));
}

}  // namespace
}  // namespace vh::platform
