// The one owner of Xlib connections and of Xlib's process-wide handlers: failed
// requests are recorded per connection, a lost server is a state, and
// connections opened by other code keep the handler installed before ours.
#include <gtest/gtest.h>

#include "platform/x11_connection.hpp"
// Only to see whether a connection was opened thread-safe (its lock functions).
#include <X11/Xlibint.h>
// After the connection header: this one undoes Xlib's Status macro.
#include "media/capture_xvfb.hpp"
#include "platform/display_x11.hpp"

#include <atomic>

namespace vh::platform {
namespace {

// No window has this id on a fresh server: requests naming it fail with BadWindow.
constexpr Window kNoSuchWindow = 0x3fffff0;

// Stands in for a library (SDL) that installed its own handler before any
// connection of ours was opened.
std::atomic<int> foreign_errors{0};
std::atomic<int> foreign_last_code{0};
int foreign_handler(Display*, XErrorEvent* event) {
    foreign_last_code = event->error_code;
    ++foreign_errors;
    return 0;
}
struct ForeignHandlerFirst : ::testing::Environment {
    void SetUp() override { XSetErrorHandler(foreign_handler); }
};
[[maybe_unused]] ::testing::Environment* const foreign_environment =
    ::testing::AddGlobalTestEnvironment(new ForeignHandlerFirst);

int bad_map(const X11Connection& x) {
    return XMapWindow(x.display(), kNoSuchWindow);
}

// Each test has a server of its own (it points DISPLAY at it): the shared one of the
// test environment may be busy with every other test that ctest runs alongside.
class XvfbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.running()) GTEST_SKIP() << "Xvfb could not be started";
    }
    vh::test::PrivateXvfb server{320, 240};
};
using X11ErrorTrapOnXvfb = XvfbTest;
using X11ConnectionOnXvfb = XvfbTest;

TEST_F(X11ErrorTrapOnXvfb, ReportsFailedRequestsSinceItWasSet) {
    auto x = X11Connection::open();
    ASSERT_TRUE(x.ok()) << x.error();
    {
        X11ErrorTrap trap(*x);
        EXPECT_EQ(trap.sync_and_check(), 0);
        bad_map(*x);
        EXPECT_EQ(trap.sync_and_check(), BadWindow);
        EXPECT_EQ(trap.sync_and_check(), BadWindow) << "a trap keeps what it saw";
    }
    // A later trap starts clean; the error is still there for take_last_error.
    X11ErrorTrap later(*x);
    EXPECT_EQ(later.sync_and_check(), 0);
    EXPECT_EQ(x->take_last_error(), BadWindow);
    EXPECT_EQ(x->take_last_error(), 0);
    EXPECT_FALSE(x->lost());
}

TEST_F(X11ErrorTrapOnXvfb, NestedTrapsEachSeeTheirOwnStretch) {
    auto x = X11Connection::open();
    ASSERT_TRUE(x.ok()) << x.error();
    X11ErrorTrap outer(*x);
    bad_map(*x);
    XSync(x->display(), False);
    {
        X11ErrorTrap inner(*x);
        XNoOp(x->display());
        EXPECT_EQ(inner.sync_and_check(), 0);
    }
    EXPECT_EQ(outer.error_code(), BadWindow);
    {
        X11ErrorTrap inner(*x);
        bad_map(*x);
        EXPECT_EQ(inner.sync_and_check(), BadWindow);
    }
}

TEST_F(X11ErrorTrapOnXvfb, RequestsWithAReplyNeedNoExtraRoundTrip) {
    auto x = X11Connection::open();
    ASSERT_TRUE(x.ok()) << x.error();
    X11ErrorTrap trap(*x);
    XWindowAttributes attributes{};
    EXPECT_EQ(XGetWindowAttributes(x->display(), kNoSuchWindow, &attributes), 0);
    EXPECT_EQ(trap.error_code(), BadWindow);
}

TEST_F(X11ConnectionOnXvfb, OtherConnectionsKeepTheHandlerInstalledBeforeOurs) {
    auto ours = X11Connection::open();
    ASSERT_TRUE(ours.ok()) << ours.error();
    Display* foreign = XOpenDisplay(nullptr);
    ASSERT_NE(foreign, nullptr);
    const int before = foreign_errors.load();
    XMapWindow(foreign, kNoSuchWindow);
    XSync(foreign, False);
    EXPECT_EQ(foreign_errors.load(), before + 1);
    EXPECT_EQ(foreign_last_code.load(), BadWindow);
    XCloseDisplay(foreign);

    // And errors on ours never reach it.
    X11ErrorTrap trap(*ours);
    bad_map(*ours);
    EXPECT_EQ(trap.sync_and_check(), BadWindow);
    EXPECT_EQ(foreign_errors.load(), before + 1);
}

TEST_F(X11ConnectionOnXvfb, LostServerIsAStateNotAnExit) {
    auto x = X11Connection::open(server.name());
    ASSERT_TRUE(x.ok()) << x.error();
    EXPECT_EQ(query_x11_screen(*x).root_width, 320u);
    X11ErrorTrap trap(*x);
    server.kill_server();

    // Xlib's default reaction would end the test process here.
    XSync(x->display(), False);
    EXPECT_TRUE(x->lost());
    EXPECT_EQ(trap.error_code(), -1);
    EXPECT_EQ(X11ErrorTrap(*x).sync_and_check(), -1);
    EXPECT_TRUE(query_x11_screen(*x).monitors.empty());
}

// Several threads use Xlib in the server modes: every connection is opened
// after XInitThreads, so each carries its display lock.
TEST_F(X11ConnectionOnXvfb, ConnectionsAreOpenedThreadSafe) {
    auto x = X11Connection::open();
    ASSERT_TRUE(x.ok()) << x.error();
    EXPECT_NE(x->display()->lock_fns, nullptr);
}

TEST(X11Connection, MissingDisplayIsAReadableError) {
    auto x = X11Connection::open(":987654");
    ASSERT_FALSE(x.ok());
    EXPECT_EQ(x.error(), "Cannot open X display :987654");
}

}  // namespace
}  // namespace vh::platform
