#include "util/paths.hpp"

#include <gtest/gtest.h>

#include "util/env_guard.hpp"

namespace vh::paths {
namespace {

using test::EnvGuard;

TEST(Paths, EachFolderFollowsItsChain) {
    EnvGuard env;
    env.set("HOME", "/home/tester");
    for (const char* name : {"APPDATA", "XDG_CONFIG_HOME", "LOCALAPPDATA", "XDG_DATA_HOME",
                             "USERPROFILE", "XDG_DOWNLOAD_DIR"}) {
        env.unset(name);
    }
    EXPECT_EQ(appdata_dir(), "/home/tester/.config");
    EXPECT_EQ(localappdata_dir(), "/home/tester/.local/share");
    EXPECT_EQ(userprofile_dir(), "/home/tester");
    EXPECT_EQ(downloads_dir(), "/home/tester/Downloads");

    env.set("XDG_CONFIG_HOME", "/xdg/config");
    env.set("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(appdata_dir(), "/xdg/config");
    EXPECT_EQ(localappdata_dir(), "/xdg/data");

    env.set("APPDATA", "/t/roaming");
    env.set("LOCALAPPDATA", "/t/local");
    env.set("USERPROFILE", "/t/profile");
    EXPECT_EQ(appdata_dir(), "/t/roaming");
    EXPECT_EQ(localappdata_dir(), "/t/local");
    EXPECT_EQ(userprofile_dir(), "/t/profile");
    EXPECT_EQ(downloads_dir(), "/t/profile/Downloads");

    env.set("XDG_DOWNLOAD_DIR", "/t/dl");
    EXPECT_EQ(downloads_dir(), "/t/dl");

    // An empty variable counts as unset.
    env.set("APPDATA", "");
    EXPECT_EQ(appdata_dir(), "/xdg/config");
}

TEST(Paths, AValueThatIsNotUtf8MakesItsFolderUnknown) {
    // The first variable that is set decides even when it cannot be used:
    // the folder is then unknown, so callers take their own fallback instead
    // of a folder further down the chain that the user did not choose.
    struct Case {
        const char* variable;
        std::filesystem::path (*folder)();
    };
    const Case cases[] = {
        {"APPDATA", appdata_dir},
        {"XDG_CONFIG_HOME", appdata_dir},
        {"LOCALAPPDATA", localappdata_dir},
        {"XDG_DATA_HOME", localappdata_dir},
        {"USERPROFILE", userprofile_dir},
        {"USERPROFILE", downloads_dir},
        {"XDG_DOWNLOAD_DIR", downloads_dir},
        {"HOME", appdata_dir},
        {"HOME", localappdata_dir},
        {"HOME", userprofile_dir},
        {"HOME", downloads_dir},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        EnvGuard env;
        env.set("HOME", "/home/tester");
        for (const char* name : {"APPDATA", "XDG_CONFIG_HOME", "LOCALAPPDATA", "XDG_DATA_HOME",
                                 "USERPROFILE", "XDG_DOWNLOAD_DIR"}) {
            env.unset(name);
        }
        ASSERT_FALSE(c.folder().empty());
        env.set(c.variable, "/t/bad\xFF\xFEname");
        EXPECT_TRUE(c.folder().empty());
        env.set(c.variable, "/t/caf\xC3\xA9");  // valid UTF-8 beyond ASCII is used as it is
        EXPECT_EQ(c.folder().native().rfind("/t/caf\xC3\xA9", 0), 0u);
    }
}

TEST(Paths, HomeFallsBackToTheUserDatabase) {
    EnvGuard env;
    env.unset("HOME");
    env.unset("USERPROFILE");
    env.unset("APPDATA");
    env.unset("XDG_CONFIG_HOME");
    // Every account in the test environment has a passwd entry with a home.
    EXPECT_FALSE(userprofile_dir().empty());
    EXPECT_EQ(appdata_dir(), userprofile_dir() / ".config");
}

TEST(Paths, ComputerNamePrefersTheVariableThenTheHostName) {
    EnvGuard env;
    env.set("COMPUTERNAME", "GAMING-RIG");
    EXPECT_EQ(computer_name(), "GAMING-RIG");

    env.unset("COMPUTERNAME");
    const auto from_host = computer_name();
    ASSERT_TRUE(from_host.has_value());
    EXPECT_FALSE(from_host->empty());

    env.set("COMPUTERNAME", "");
    EXPECT_EQ(computer_name(), from_host);
    env.set("COMPUTERNAME", "bad\xFF");
    EXPECT_EQ(computer_name(), from_host);
}

}  // namespace
}  // namespace vh::paths
