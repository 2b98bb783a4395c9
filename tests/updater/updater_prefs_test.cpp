#include "updater/updater_prefs.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "reach/temp_dir.hpp"
#include "util/env_guard.hpp"

namespace vh::updater {
namespace {

namespace fs = std::filesystem;

TEST(UpdaterPrefsText, OnlyAWellFormedBooleanTurnsAutoUpdateOff) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"{}", true},
        {"{\n  \"auto_update_on_startup\": false\n}", false},
        {"{\"auto_update_on_startup\":true}", true},
        {" \t\r\n{\"auto_update_on_startup\":false}\n ", false},
        {"{\"auto_update_on_startup\":\"false\"}", true},
        {"{\"auto_update_on_startup\":0}", true},
        {"{\"auto_update_on_startup\":null}", true},
        {"{\"auto_update_on_startup\":false}x", true},
        {"{\"auto_update_on_startup\":false},", true},
        {"{\"auto_update_on_startup\":false,\"other\":[1,{\"x\":2}]}", false},
        {"{\"other\":1,\"other\":2,\"auto_update_on_startup\":false}", false},
        {"{\"auto_update_on_startup\":false,\"auto_update_on_startup\":false}", true},
        {"{\"nested\":{\"auto_update_on_startup\":true},\"auto_update_on_startup\":false}", false},
        {"\xEF\xBB\xBF{\"auto_update_on_startup\":false}", true},
        {"{\"auto_update_on_startup\":false,\"big\":1e400}", true},
        {"[false]", true},
        {"false", true},
        {"{\"auto_update_on_startup\":false,\"s\":\"\xff\"}", true},
        {std::string("{\"auto_update_on_startup\":false}\0", 33), true},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(updater_prefs_from_text(text), expected) << text;
    }
}

class UpdaterPrefsFileTest : public ::testing::Test {
  protected:
    vh::test::TempDir tmp;
    vh::test::EnvGuard env;
};

TEST_F(UpdaterPrefsFileTest, LivesUnderTheApplicationDataFolder) {
    env.set("APPDATA", tmp.path().string());
    EXPECT_EQ(updater_prefs_path(), tmp.path() / "VellHarbor" / "updater_prefs.json");
    EXPECT_TRUE(load_updater_prefs());  // no file yet

    fs::create_directories(tmp.path() / "VellHarbor");
    std::ofstream(updater_prefs_path()) << "{\n  \"auto_update_on_startup\": false\n}";
    EXPECT_FALSE(load_updater_prefs());
    std::ofstream(updater_prefs_path()) << "{\n  \"auto_update_on_startup\": fal";
    EXPECT_TRUE(load_updater_prefs());  // a half-written file
}

TEST_F(UpdaterPrefsFileTest, WithoutAFolderTheFileIsInTheCurrentFolder) {
    env.set("APPDATA", "/x/\xff");  // not UTF-8: the folder is unknown
    EXPECT_EQ(updater_prefs_path(), fs::path("vellharbor_updater_prefs.json"));

    const fs::path old = fs::current_path();
    fs::current_path(tmp.path());
    std::ofstream("vellharbor_updater_prefs.json") << "{\"auto_update_on_startup\":false}";
    const bool value = load_updater_prefs();
    fs::current_path(old);
    EXPECT_FALSE(value);
}

}  // namespace
}  // namespace vh::updater
