// A viewer that cannot open its window reports the start-up failure text and
// still stops its network thread.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/native_client.hpp"

namespace vh::client {
namespace {

TEST(ViewerStartup, NoDisplayIsTheWindowStepsFailure) {
    // Only the X11 driver, on a display that does not exist.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DISPLAY", ":9876", 1);
    NativeClientOptions options;
    options.start_audio = false;
    options.watch_clipboard = false;
    bool saw_state = false;
    options.on_shared = [&](const std::shared_ptr<ViewerShared>&) { saw_state = true; };
    // Nothing listens at this address; the network thread is running when the
    // window fails and must see stop.
    const auto result = run_native_client("127.0.0.1:1", 1, "", false, nullptr, options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("CreateWindowExW failed: ", 0), 0u) << result.error();
    EXPECT_TRUE(saw_state);
}

}  // namespace
}  // namespace vh::client
