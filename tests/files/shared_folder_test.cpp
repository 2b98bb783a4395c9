/*
 * Checks where shared files are stored and how a clash of names is settled. The fixture points the
 * home, config and local-data variables into a temporary directory, so results depend on what a
 * test puts there. The sources rank in this order: XDG_DOWNLOAD_DIR, user-dirs.dirs, Downloads in
 * the profile, then the local data folder when no profile is known. The unique_dest_path tests use
 * real files in a directory of their own.
 */
#include "files/shared_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "reach/temp_dir.hpp"
#include "util/env_guard.hpp"

namespace vh::file_share {
namespace {

namespace fs = std::filesystem;

class SharedFolderTest : public ::testing::Test {
  protected:
    vh::test::TempDir tmp;
    vh::test::EnvGuard env;
    // Initialised from tmp, so tmp must stay declared above it.
    fs::path home = tmp.path() / "home";
    void SetUp() override {
        env.set("USERPROFILE", home.string());
        env.set("XDG_CONFIG_HOME", (tmp.path() / "config").string());
        env.set("LOCALAPPDATA", (tmp.path() / "local").string());
        // This variable outranks user-dirs.dirs and the profile, so a value inherited from the
        // machine would decide the results.
        env.unset("XDG_DOWNLOAD_DIR");
    }
    // Each call truncates the file, so a later text replaces the earlier one. The temporary stream
    // closes at the semicolon, which puts the text on disk before the lookup.
    void user_dirs(const std::string& text) {
        fs::create_directories(tmp.path() / "config");
        std::ofstream(tmp.path() / "config" / "user-dirs.dirs") << text;
    }
};

TEST_F(SharedFolderTest, DownloadsFolderOfTheProfileByDefault) {
    const fs::path dir = shared_files_dir();
    EXPECT_EQ(dir, home / "Downloads" / "VellHarbor_Files");
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(SharedFolderTest, TheDesktopsOwnDownloadsFolderComesFromUserDirs) {
    user_dirs(
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Màn hình nền\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Tải xuống\"\n");
    EXPECT_EQ(shared_files_dir(), home / "Tải xuống" / "VellHarbor_Files");

    // The file receives backslash-escaped quotes, which the reader must unescape. The path is
    // absolute, so there is no $HOME to replace.
    user_dirs("XDG_DOWNLOAD_DIR=\"" + (tmp.path() / "abs \\\"dl\\\"").string() + "\"\n");
    EXPECT_EQ(downloads_folder(), tmp.path() / "abs \"dl\"");

    // "$HOME" alone means the desktop keeps no such folder.
    user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
    EXPECT_EQ(downloads_folder(), home / "Downloads");
}

TEST_F(SharedFolderTest, TheEnvironmentVariableWinsOverUserDirs) {
    user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Tải xuống\"\n");
    env.set("XDG_DOWNLOAD_DIR", (tmp.path() / "dl").string());
    EXPECT_EQ(shared_files_dir(), tmp.path() / "dl" / "VellHarbor_Files");
}

TEST_F(SharedFolderTest, WithoutAProfileTheLocalDataFolderHoldsIt) {
    env.set("USERPROFILE", "/home/\xff");  // not UTF-8: the profile folder is unknown
    EXPECT_EQ(shared_files_dir(), tmp.path() / "local" / "VellHarbor" / "SharedFiles");
}

// A regular file stands where the parent directory should be, so creation fails. The path still
// comes back, so a caller can't take it as proof that the folder exists.
TEST_F(SharedFolderTest, AFolderThatCannotBeCreatedIsReturnedAnyway) {
    std::ofstream(tmp.path() / "blocker") << "a file where the folder should go";
    env.set("XDG_DOWNLOAD_DIR", (tmp.path() / "blocker").string());
    EXPECT_EQ(shared_files_dir(), tmp.path() / "blocker" / "VellHarbor_Files");
}

TEST(UniqueDestPath, PicksTheFirstFreeNumberedName) {
    vh::test::TempDir tmp;
    const fs::path d = tmp.path();
    const auto touch = [&](const std::string& name) { std::ofstream(d / name) << "x"; };

    EXPECT_EQ(unique_dest_path(d, "a.txt"), d / "a.txt");
    touch("a.txt");
    EXPECT_EQ(unique_dest_path(d, "a.txt"), d / "a (1).txt");
    touch("a (1).txt");
    EXPECT_EQ(unique_dest_path(d, "a.txt"), d / "a (2).txt");

    // The number goes before the last dot, a leading dot starts no extension, and a bare trailing
    // dot is dropped.
    const std::pair<std::string, std::string> first_numbered[] = {
        {"archive.tar.gz", "archive.tar (1).gz"},
        {".bashrc", ".bashrc (1)"},
        {"a.", "a (1)"},
        {"plain", "plain (1)"},
    };
    for (const auto& [name, expected] : first_numbered) {
        touch(name);
        EXPECT_EQ(unique_dest_path(d, name), d / expected) << name;
    }

    // A dangling link is an entry: writing through it would land elsewhere.
    fs::create_symlink(d / "nowhere", d / "link.txt");
    EXPECT_EQ(unique_dest_path(d, "link.txt"), d / "link (1).txt");
}

TEST(UniqueDestPath, AfterAllNumbersATimeStampedBinName) {
    vh::test::TempDir tmp;
    const fs::path d = tmp.path();
    std::ofstream(d / "f.log") << "x";
    for (int n = 1; n <= 9999; ++n) std::ofstream(d / ("f (" + std::to_string(n) + ").log"));
    const fs::path chosen = unique_dest_path(d, "f.log");
    const std::string name = chosen.filename().string();
    EXPECT_EQ(chosen.parent_path(), d);
    EXPECT_TRUE(name.starts_with("f_")) << name;
    EXPECT_TRUE(name.ends_with(".bin")) << name;
    // Dropping the 2 characters of "f_" and the 4 of ".bin" leaves the digits. The bound suits
    // milliseconds since 1970; a count in seconds would fall short.
    EXPECT_GT(std::stoull(name.substr(2, name.size() - 6)), 1'600'000'000'000ull);
}

}  // namespace
}  // namespace vh::file_share
