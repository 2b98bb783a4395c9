#include "updater/updater_manifest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "updater/updater_version.hpp"
#include "reach/temp_dir.hpp"
#include "util/env_guard.hpp"

namespace vh::updater {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Sha256Hex, IsLowerCaseHexOfTheDigest) {
    EXPECT_EQ(sha256_bytes_hex({}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_bytes_hex(bytes_of("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UpdateManifestJson, WritesAlphabeticallyAndReadsBackStrictly) {
    const UpdateManifest m{"2.4.0", "PC-1", 1234567, std::string(64, 'a'), true, "ghi chú"};
    const std::string text = update_manifest_json(m);
    EXPECT_EQ(text, "{\"exe_sha256\":\"" + std::string(64, 'a') +
                        "\",\"exe_size\":1234567,\"has_setup\":true,\"hostname\":\"PC-1\","
                        "\"notes\":\"ghi chú\",\"version\":\"2.4.0\"}");
    auto back = parse_update_manifest(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, m);

    const std::string full =
        R"({"version":"2.4.0","hostname":"h","exe_size":1,"exe_sha256":"x","has_setup":false,"notes":"n")";
    const std::pair<std::string, bool> cases[] = {
        {full + "}", true},
        {full + ",\"extra\":[1,2]}", true},
        {full + "} \r\n\t", true},
        {full + "}x", false},
        {full + "}{}", false},
        {full + ",\"notes\":\"again\"}", false},  // a repeated key
        {R"({"version":"2.4.0","hostname":"h","exe_size":1,"exe_sha256":"x","has_setup":false})",
         false},  // no notes
        {R"({"version":2,"hostname":"h","exe_size":1,"exe_sha256":"x","has_setup":false,"notes":""})",
         false},
        {R"({"version":"2","hostname":"h","exe_size":-1,"exe_sha256":"x","has_setup":false,"notes":""})",
         false},
        {R"({"version":"2","hostname":"h","exe_size":1.0,"exe_sha256":"x","has_setup":false,"notes":""})",
         false},
        {R"({"version":"2","hostname":"h","exe_size":1,"exe_sha256":"x","has_setup":"no","notes":""})",
         false},
        {R"(["2.4.0","h",1,"x",false,"n"])", false},
        {"", false},
    };
    for (const auto& [body, valid] : cases) {
        EXPECT_EQ(parse_update_manifest(body).ok(), valid) << body;
    }
}

TEST(CurrentExeManifest, HashesTheRunningImageOnce) {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(image.empty());

    auto first = current_exe_manifest();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->version, kCurrentVersion);
    EXPECT_EQ(first->exe_size, image.size());
    EXPECT_EQ(first->exe_sha256, sha256_bytes_hex(image));
    EXPECT_FALSE(first->notes.empty());

    auto second = current_exe_manifest();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->exe_size, first->exe_size);
    EXPECT_EQ(second->exe_sha256, first->exe_sha256);
}

TEST(CurrentExeManifest, NamesTheComputerFromTheEnvironmentEachTime) {
    test::EnvGuard env;
    env.set("COMPUTERNAME", "MAY-TINH-1");
    EXPECT_EQ(current_exe_manifest()->hostname, "MAY-TINH-1");
    env.set("COMPUTERNAME", "MAY-TINH-2");
    EXPECT_EQ(current_exe_manifest()->hostname, "MAY-TINH-2");
}

TEST(LocateSetup, PrefersTheExecutablesFolderAndTakesOnlyRegularFilesOfThisVersion) {
    test::TempDir tmp;
    const fs::path exe = tmp.path() / "app" / "bin" / "vellharbor";
    const fs::path release = tmp.path() / "app" / "VellHarbor_Release";
    const fs::path downloads = tmp.path() / "Downloads";
    const std::string name = setup_file_name(kCurrentVersion);
    EXPECT_EQ(name, "VellHarbor-Setup-v2.3.0-x64.run");
    fs::create_directories(exe.parent_path());
    fs::create_directories(release);
    fs::create_directories(downloads);

    EXPECT_FALSE(locate_setup_near(exe, downloads));
    tmp.write("Downloads/VellHarbor-Setup-v2.4.0-x64.run", "other version");
    fs::create_directories(exe.parent_path() / name);  // a folder of that name
    EXPECT_FALSE(locate_setup_near(exe, downloads));

    tmp.write("Downloads/" + name, "setup");
    EXPECT_EQ(locate_setup_near(exe, downloads), downloads / name);
    fs::create_symlink(downloads / name, release / name);  // links are followed
    EXPECT_EQ(locate_setup_near(exe, downloads), release / name);
    fs::remove(exe.parent_path() / name);
    tmp.write("app/bin/" + name, "setup");
    EXPECT_EQ(locate_setup_near(exe, downloads), exe.parent_path() / name);

    // Without the executable's path only Downloads is looked at.
    EXPECT_EQ(locate_setup_near({}, downloads), downloads / name);
    EXPECT_FALSE(locate_setup_near({}, {}));
}

}  // namespace
}  // namespace vh::updater
