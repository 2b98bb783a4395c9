/*
 * Checks pick_local_files_with_zenity against a shell script that takes the dialog program's
 * place. The fixture makes a temp folder the only PATH entry; a test then writes the script with
 * the output and exit code it needs, calls the picker and compares the returned paths. The script
 * also saves its arguments to a file, which shows both what was passed and whether it ran.
 */
#include "files/file_picker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "reach/temp_dir.hpp"
#include "util/env_guard.hpp"

namespace vh::file_share {
namespace {

namespace fs = std::filesystem;

// zenity is not installed on these machines and a real dialog needs a person:
// a stand-in script on PATH answers like zenity and records its arguments.
class FilePickerTest : public ::testing::Test {
  protected:
    vh::test::TempDir tmp;
    vh::test::EnvGuard env;
    fs::path bin = tmp.path() / "bin";
    fs::path args_file = tmp.path() / "args";

    void SetUp() override {
        fs::create_directories(bin);
        env.set("PATH", bin.string());
        env.set("DISPLAY", ":99");
        // With this unset, a test takes the display away by unsetting DISPLAY alone.
        env.unset("WAYLAND_DISPLAY");
    }
    // output becomes the script's printf format inside single quotes: callers pass a backslash and
    // an n for the shell to expand, and a single quote or percent sign would be misread.
    void fake_zenity(const std::string& output, int exit_code) {
        const fs::path script = bin / "zenity";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                              << args_file.string() << "'\n"
                              << "printf '" << output << "'\n"
                              << "exit " << exit_code << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    std::string recorded_args() {
        std::ifstream in(args_file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(FilePickerTest, ReturnsEveryChosenPathInOrder) {
    fake_zenity("/home/an/a b.txt\\n/home/an/ảnh.png\\n", 0);
    const auto picked = pick_local_files_with_zenity("Chọn tệp để chia sẻ");
    EXPECT_EQ(picked, (std::vector<fs::path>{"/home/an/a b.txt", "/home/an/ảnh.png"}));
    const std::string args = recorded_args();
    EXPECT_NE(args.find("--file-selection\n--multiple\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--title=Chọn tệp để chia sẻ\n"), std::string::npos) << args;
}

TEST_F(FilePickerTest, OneChosenFile) {
    fake_zenity("/tmp/one.bin\\n", 0);
    EXPECT_EQ(pick_local_files_with_zenity("t"), (std::vector<fs::path>{"/tmp/one.bin"}));
}

TEST_F(FilePickerTest, CancelGivesNothing) {
    fake_zenity("", 1);
    EXPECT_TRUE(pick_local_files_with_zenity("t").empty());
}

TEST_F(FilePickerTest, NoDisplayGivesNothingWithoutStartingTheDialog) {
    fake_zenity("/tmp/x\\n", 0);
    env.unset("DISPLAY");
    EXPECT_TRUE(pick_local_files_with_zenity("t").empty());
    // The script's redirection creates this file first, so its absence means the script never
    // started.
    EXPECT_FALSE(fs::exists(args_file));
}

TEST_F(FilePickerTest, NoZenityGivesNothing) {
    EXPECT_TRUE(pick_local_files_with_zenity("t").empty());
}

TEST_F(FilePickerTest, RelativePathEntriesAreNotSearched) {
    fake_zenity("/tmp/x\\n", 0);
    env.set("PATH", "bin");
    const fs::path old = fs::current_path();
    // From here the entry bin does lead to the script, so an empty result comes from skipping
    // relative entries, not from a missing file.
    fs::current_path(tmp.path());
    const auto picked = pick_local_files_with_zenity("t");
    fs::current_path(old);
    EXPECT_TRUE(picked.empty());
}

}  // namespace
}  // namespace vh::file_share
