#include "app/main_startup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "reach/temp_dir.hpp"

namespace vh::app {
namespace {

namespace fs = std::filesystem;

TEST(OldCopyName, OnlyTheUpdatersBackupNames) {
    const std::pair<const char*, bool> cases[] = {
        {"vellharbor.old.1767000000000", true},
        {"vellharbor.old.0", true},
        {"vellharbor.old.", false},
        {"vellharbor.old", false},
        {"vellharbor.old.12a", false},
        {"vellharbor.old.12.bak", false},
        {"vellharbor.OLD.12", false},
        {"Vellharbor.old.12", false},
        {"notes.old.txt", false},
        {"NOTES.OLD", false},
        {"x.vellharbor.old.12", false},
        {"vellharbor-cli.old.12", false},
        {"vellharbor", false},
        {"vellharbor.old.\xD9\xA1", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(is_old_copy_name(name, "vellharbor"), expected) << name;
    }
    EXPECT_FALSE(is_old_copy_name(".old.12", ""));
}

TEST(RemoveOldCopies, DeletesOnlyRegularBackupFilesBesideTheExecutable) {
    vh::test::TempDir tmp;
    const fs::path dir = tmp.path() / "bin";
    const fs::path outside = tmp.path() / "keep.txt";
    tmp.write("keep.txt", "elsewhere");
    const char* deleted[] = {"vellharbor.old.1767000000000", "vellharbor.old.5"};
    const char* kept[] = {"vellharbor", "notes.old.txt", "NOTES.OLD", "vellharbor.old.5x",
                          "other.old.5"};
    for (const char* name : deleted) tmp.write(std::string("bin/") + name, "old");
    for (const char* name : kept) tmp.write(std::string("bin/") + name, "keep");
    fs::create_directories(dir / "vellharbor.old.77");  // a folder of that name
    fs::create_symlink(outside, dir / "vellharbor.old.88");

    remove_old_copies(dir, "vellharbor");

    for (const char* name : deleted) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / "vellharbor.old.77"));
    EXPECT_TRUE(fs::is_symlink(dir / "vellharbor.old.88"));
    EXPECT_TRUE(fs::exists(outside));
}

TEST(RemoveOldCopies, AMissingFolderIsPassedOverSilently) {
    vh::test::TempDir tmp;
    EXPECT_NO_THROW(remove_old_copies(tmp.path() / "absent", "vellharbor"));
    EXPECT_FALSE(fs::exists(tmp.path() / "absent"));  // nothing is made in its place
    // A regular file where the folder should be is no folder either.
    tmp.write("plain", "x");
    EXPECT_NO_THROW(remove_old_copies(tmp.path() / "plain", "vellharbor"));
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "plain"));
}

TEST(RemoveOldCopies, AnEmptyExecutableNameDeletesNothing) {
    vh::test::TempDir tmp;
    const char* names[] = {".old.12", "vellharbor.old.12", "x.old.1"};
    for (const char* name : names) tmp.write(name, "keep");
    remove_old_copies(tmp.path(), "");
    for (const char* name : names) EXPECT_TRUE(fs::exists(tmp.path() / name)) << name;
}

}  // namespace
}  // namespace vh::app
