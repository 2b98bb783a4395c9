#include "updater/updater_desktop_entry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "reach/temp_dir.hpp"
#include "util/env_guard.hpp"

namespace vh::updater {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntryVersion, SetsBothKeysOfItsGroupOnly) {
    struct Case {
        std::string entry;
        std::string version;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nName=VellHarbor\nX-VellHarbor-DisplayName=VellHarbor v2.3.0\n"
         "X-VellHarbor-DisplayVersion=2.3.0\nExec=/x/vellharbor %u\n",
         "2.4.0",
         "[Desktop Entry]\nName=VellHarbor\nX-VellHarbor-DisplayName=VellHarbor v2.4.0\n"
         "X-VellHarbor-DisplayVersion=2.4.0\nExec=/x/vellharbor %u\n"},
        // Missing keys are added at the group's end, before the next group.
        {"[Desktop Entry]\nName=VellHarbor\n\n[Desktop Action x]\nName=x\n", "2.4.0",
         "[Desktop Entry]\nName=VellHarbor\nX-VellHarbor-DisplayName=VellHarbor v2.4.0\n"
         "X-VellHarbor-DisplayVersion=2.4.0\n\n[Desktop Action x]\nName=x\n"},
        // Keys of other groups and look-alike keys stay.
        {"# c\n[Other]\nX-VellHarbor-DisplayVersion=1\n[Desktop Entry]\n"
         "X-VellHarbor-DisplayVersion = 2.3.0\r\nX-VellHarbor-DisplayVersionX=1\n",
         "v2.5",
         "# c\n[Other]\nX-VellHarbor-DisplayVersion=1\n[Desktop Entry]\n"
         "X-VellHarbor-DisplayVersion=v2.5\nX-VellHarbor-DisplayVersionX=1\n"
         "X-VellHarbor-DisplayName=VellHarbor vv2.5\n"},
        // A remote version text cannot add lines or quotes to the entry.
        {"[Desktop Entry]\n", "2.4.0\nExec=/tmp/evil\r'\x7f\t",
         "[Desktop Entry]\nX-VellHarbor-DisplayName=VellHarbor v2.4.0Exec=/tmp/evil\n"
         "X-VellHarbor-DisplayVersion=2.4.0Exec=/tmp/evil\n"},
        {"Name=no group\n", "2.4.0", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_display_version(c.entry, c.version), c.expected) << c.entry;
    }
}

TEST(DesktopEntryVersion, RewritesTheUsersEntryOnlyWhenItExists) {
    test::TempDir tmp;
    test::EnvGuard env;
    env.set("LOCALAPPDATA", tmp.path().string());
    const fs::path entry = tmp.path() / "applications" / "vellharbor.desktop";
    EXPECT_EQ(desktop_entry_path(), entry);

    update_uninstall_registry_version("2.4.0");
    EXPECT_FALSE(fs::exists(tmp.path() / "applications"));

    tmp.write("applications/vellharbor.desktop", "[Desktop Entry]\nName=VellHarbor\n");
    ::chmod(entry.c_str(), 0644);
    update_uninstall_registry_version("2.4.0");
    std::ifstream in(entry);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "[Desktop Entry]\nName=VellHarbor\nX-VellHarbor-DisplayName=VellHarbor v2.4.0\n"
              "X-VellHarbor-DisplayVersion=2.4.0\n");
    struct stat st {};
    ::stat(entry.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
              1);
}

}  // namespace
}  // namespace vh::updater
