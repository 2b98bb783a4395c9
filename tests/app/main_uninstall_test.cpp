#include "app/main_uninstall.hpp"

#include <gtest/gtest.h>

#include "reach/temp_dir.hpp"
#include "util/env_guard.hpp"

namespace vh::app {
namespace {

namespace fs = std::filesystem;

TEST(UninstallLayout, EntriesAndFolderUnderTheUsersFolders) {
    vh::test::EnvGuard env;
    env.set("APPDATA", "/u/config");
    env.set("LOCALAPPDATA", "/u/local");
    env.set("XDG_DESKTOP_DIR", "/u/Bàn làm việc");
    const InstallLayout layout = install_layout();
    EXPECT_EQ(layout.desktop_entry, fs::path("/u/Bàn làm việc/vellharbor.desktop"));
    EXPECT_EQ(layout.menu_entry, fs::path("/u/local/applications/vellharbor.desktop"));
    EXPECT_EQ(layout.install_dir, fs::path("/u/local/Programs/VellHarbor"));
    EXPECT_EQ(layout.mimeapps, fs::path("/u/config/mimeapps.list"));
}

TEST(UninstallLayout, DesktopFolderFromTheDesktopsOwnListThenHome) {
    vh::test::TempDir tmp;
    vh::test::EnvGuard env;
    env.unset("XDG_DESKTOP_DIR");
    env.set("USERPROFILE", (tmp.path() / "home").string());
    env.set("XDG_CONFIG_HOME", (tmp.path() / "cfg").string());
    EXPECT_EQ(install_layout().desktop_entry, tmp.path() / "home/Desktop/vellharbor.desktop");
    tmp.write("cfg/user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/M\xC3\xA0n h\xC3\xACnh\"\n");
    EXPECT_EQ(install_layout().desktop_entry,
              tmp.path() / "home/M\xC3\xA0n h\xC3\xACnh/vellharbor.desktop");
}

TEST(UninstallLayout, UnknownOrRelativeFoldersAreSkipped) {
    vh::test::EnvGuard env;
    env.set("LOCALAPPDATA", "relative/local");
    env.set("APPDATA", "\xff");
    env.set("XDG_DESKTOP_DIR", "Desktop");
    const InstallLayout layout = install_layout();
    EXPECT_TRUE(layout.menu_entry.empty());
    EXPECT_TRUE(layout.install_dir.empty());
    EXPECT_TRUE(layout.mimeapps.empty());
    EXPECT_TRUE(layout.desktop_entry.empty());
}

TEST(MimeApps, OnlyOurSchemeHandlerLinesGo) {
    const std::pair<std::string, std::string> cases[] = {
        {"[Default Applications]\nx-scheme-handler/vellharbor=vellharbor.desktop\n"
         "text/html=firefox.desktop\n[Added Associations]\n"
         "x-scheme-handler/vellharbor = vellharbor.desktop;\n",
         "[Default Applications]\ntext/html=firefox.desktop\n[Added Associations]\n"},
        {"x-scheme-handler/vellharbor-beta=b.desktop\nx-scheme-handler/http=vellharbor.desktop\n",
         "x-scheme-handler/vellharbor-beta=b.desktop\nx-scheme-handler/http=vellharbor.desktop\n"},
        {"# x-scheme-handler/vellharbor=vellharbor.desktop\n",
         "# x-scheme-handler/vellharbor=vellharbor.desktop\n"},
        {"a=b\nx-scheme-handler/vellharbor=vellharbor.desktop", "a=b\n"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(without_scheme_handler(text), expected) << text;
    }
}

}  // namespace
}  // namespace vh::app
