// Short connect codes: generation, display form, normalisation, the host's file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <set>

#include "reach/crypto_failure.hpp"
#include "reach/shortcode_codes.hpp"
#include "reach/temp_dir.hpp"
#include "util/env_guard.hpp"

namespace vh::shortcode {
namespace {

TEST(ShortCode, Normalisation) {
    struct Case {
        const char* typed;
        const char* normalized;  // nullptr: not a code
    };
    const Case cases[] = {
        {"  ab12-cd34 \n", "AB12CD34"},
        {"AB12 CD34", "AB12CD34"},
        {"AB12\u3000CD34", "AB12CD34"},  // ideographic space inside
        {"\u00a0AB12CD34\u2003", "AB12CD34"},
        {"0O1I2345", "0O1I2345"},
        {"AB12--CD34", nullptr},
        {"AB-12-CD34", nullptr},
        {"ab12cd3", nullptr},
        {"AB12CD345", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"host.local", nullptr},
        {"10.0.0.12", nullptr},
        {"AB12:CD34", nullptr},
        {"https://x", nullptr},
        {"AB12/CD34", nullptr},
        {"AB12\\CD34", nullptr},
        {"AB12?CD34", nullptr},
        {"AB12CD3\u00c9", nullptr},  // a non-ASCII letter as the eighth character
        {"AB12_CD3", nullptr},
        {"AB12CD34#1234", nullptr},
    };
    for (const Case& c : cases) {
        const auto got = normalize_short_vellcode(c.typed);
        if (c.normalized == nullptr) {
            EXPECT_FALSE(got.has_value()) << "'" << c.typed << "' gave " << got.value_or("");
        } else {
            ASSERT_TRUE(got.has_value()) << "'" << c.typed << "'";
            EXPECT_EQ(*got, c.normalized);
        }
    }
}

TEST(ShortCode, DisplayForm) {
    EXPECT_EQ(format_short_vellcode("  ab12-cd34 "), "AB12-CD34");
    EXPECT_EQ(format_short_vellcode("AB12CD34"), "AB12-CD34");
    EXPECT_EQ(format_short_vellcode("ab12cd3"), "AB12CD3");
    EXPECT_EQ(format_short_vellcode("ab12cd345"), "AB12CD345");
    EXPECT_EQ(format_short_vellcode("a\u00e9b-1"), "AB1");
    EXPECT_EQ(format_short_vellcode(""), "");
    EXPECT_EQ(long_vellcode("AB12-CD34", "4321"), "AB12-CD34#4321");
    EXPECT_EQ(long_vellcode("AB12-CD34", ""), "AB12-CD34");
}

TEST(ShortCode, GeneratedCodesUseTheAlphabetWithTwoDigitsAndTwoLetters) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string code = generate_alphanumeric_vellcode().value();
        ASSERT_EQ(code.size(), 9u);
        ASSERT_EQ(code[4], '-');
        int digits = 0, letters = 0;
        for (std::size_t j = 0; j < code.size(); ++j) {
            if (j == 4) continue;
            ASSERT_NE(kVellCodeAlphabet.find(code[j]), std::string_view::npos) << code;
            (code[j] <= '9' ? digits : letters)++;
        }
        EXPECT_GE(digits, 2) << code;
        EXPECT_GE(letters, 2) << code;
        EXPECT_EQ(normalize_short_vellcode(code).value_or(""), code.substr(0, 4) + code.substr(5));
        seen.insert(code);
    }
    EXPECT_GT(seen.size(), 1990u);  // 32^8 codes: repeats would mean a broken source
}

TEST(ShortCode, FailedRandomSourceIsAFailureNotAnEndlessRedraw) {
    test::RandomSourceFails broken;
    const auto code = generate_alphanumeric_vellcode();
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().rfind("Random source failed: ", 0), 0u) << code.error();
}

class HostCodeFile : public ::testing::Test {
  protected:
    void SetUp() override { setenv("APPDATA", dir.path().c_str(), 1); }
    void TearDown() override { unsetenv("APPDATA"); }
    test::TempDir dir;
};

TEST_F(HostCodeFile, CreatedOnceAndKeptAcrossLoads) {
    EXPECT_EQ(host_code_file_path(), dir.path() / "VellHarbor" / "host_code.txt");
    const std::string first = load_or_create_host_code();
    std::ifstream in(host_code_file_path(), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(stored, first);  // display form, no line end
    EXPECT_EQ(load_or_create_host_code(), first);

    // A code stored later (a regenerated one) is what the next start reads.
    ASSERT_TRUE(store_host_code("ZX98-QW76"));
    EXPECT_EQ(load_or_create_host_code(), "ZX98-QW76");
}

TEST_F(HostCodeFile, TypedFormsAreReadAndBadContentIsReplaced) {
    dir.write("VellHarbor/host_code.txt", " ab12cd34\r\n");
    EXPECT_EQ(load_or_create_host_code(), "AB12-CD34");

    dir.write("VellHarbor/host_code.txt", "not a code");
    const std::string fresh = load_or_create_host_code();
    EXPECT_NE(fresh, "not a code");
    EXPECT_TRUE(normalize_short_vellcode(fresh).has_value());
    EXPECT_EQ(load_or_create_host_code(), fresh);

    dir.write("VellHarbor/host_code.txt", std::string("AB12CD3\xff", 8));
    EXPECT_NE(load_or_create_host_code(), "AB12-CD3");
}

TEST_F(HostCodeFile, FailedRandomSourceGivesNoCodeAndWritesNone) {
    {
        test::RandomSourceFails broken;
        EXPECT_EQ(load_or_create_host_code(), "");
        EXPECT_FALSE(std::filesystem::exists(host_code_file_path()));
    }
    // A stored code needs no random bytes.
    ASSERT_TRUE(store_host_code("ZX98-QW76"));
    test::RandomSourceFails broken;
    EXPECT_EQ(load_or_create_host_code(), "ZX98-QW76");
}

TEST_F(HostCodeFile, UnwritableFolderStillGivesACode) {
    dir.write("VellHarbor", "a file where the folder should be");
    const std::string code = load_or_create_host_code();
    EXPECT_TRUE(normalize_short_vellcode(code).has_value());
    EXPECT_FALSE(store_host_code(code));
}

TEST(HostCodeFilePath, UnusableSettingsFolderGivesTheRelativeName) {
    test::EnvGuard env;
    env.set("XDG_CONFIG_HOME", "/xdg/config");
    env.set("APPDATA", "/t/roaming");
    EXPECT_EQ(host_code_file_path(), "/t/roaming/VellHarbor/host_code.txt");

    // Not valid UTF-8: the relative name, not the folder and not the XDG one.
    env.set("APPDATA", "/t/roam\xFFing");
    EXPECT_EQ(host_code_file_path(), "vellharbor_host_code.txt");

    // Unset: the desktop's own settings folder stands in for it.
    env.unset("APPDATA");
    EXPECT_EQ(host_code_file_path(), "/xdg/config/VellHarbor/host_code.txt");
}

}  // namespace
}  // namespace vh::shortcode
