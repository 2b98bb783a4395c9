#include "updater/updater_version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vh::updater {
namespace {

TEST(ParseSemver, FollowsEveryRuleOfTheVersionText) {
    struct Case {
        std::string text;
        std::optional<SemVer> expected;
    };
    const Case cases[] = {
        {"2.3.0", SemVer{2, 3, 0}},
        {" \tv2.4 \n", SemVer{2, 4, 0}},
        {"\u00a0\u20032.4.1\u3000", SemVer{2, 4, 1}},  // Unicode white space
        {"V2", SemVer{2, 0, 0}},
        {"vv1.2.3", SemVer{1, 2, 3}},
        {"vV2.1", SemVer{2, 1, 0}},
        {"2.3.0-beta.1", SemVer{2, 3, 0}},
        {"2.3.10rc2", SemVer{2, 3, 10}},
        {"2.3.x", SemVer{2, 3, 0}},
        {"2.x.1", SemVer{2, 0, 1}},
        {"2.3.0.7", SemVer{2, 3, 0}},
        {"2.3.rc1", SemVer{2, 3, 0}},
        {"2.3.", SemVer{2, 3, 0}},
        {"2.", SemVer{2, 0, 0}},
        {"+2.1.0", SemVer{2, 1, 0}},
        {"2.+1.+3", SemVer{2, 1, 0}},  // '+' only on major and minor
        {"-2.1.0", std::nullopt},
        {"x.1.2", std::nullopt},
        {".1.2", std::nullopt},
        {"v", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++2", std::nullopt},
        {"2 .3", std::nullopt},
        {"4294967295.0.0", SemVer{4294967295u, 0, 0}},
        {"4294967296.0.0", std::nullopt},
        {"1.4294967296.5", SemVer{1, 0, 5}},
        {"1.2.99999999999", SemVer{1, 2, 0}},
        {"2.4.0\nExec=evil", SemVer{2, 4, 0}},
    };
    for (const Case& c : cases) {
        const auto got = parse_semver(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << "\"" << c.text << "\"";
        if (got) {
            EXPECT_EQ(got->major, c.expected->major) << c.text;
            EXPECT_EQ(got->minor, c.expected->minor) << c.text;
            EXPECT_EQ(got->patch, c.expected->patch) << c.text;
        }
    }
}

TEST(ParseSemver, ComparesMajorThenMinorThenPatch) {
    EXPECT_GT(*parse_semver("2.10.0"), *parse_semver("2.9.9"));
    EXPECT_GT(*parse_semver("3.0.0"), *parse_semver("2.99.99"));
    EXPECT_EQ(*parse_semver("v2.3"), *parse_semver("2.3.0"));

    EXPECT_TRUE(is_newer_than_current("2.3.1"));
    EXPECT_TRUE(is_newer_than_current("v2.4"));
    EXPECT_FALSE(is_newer_than_current("2.3.0"));
    EXPECT_FALSE(is_newer_than_current("v2.3"));
    EXPECT_FALSE(is_newer_than_current("2.2.99"));
    EXPECT_FALSE(is_newer_than_current("next"));
}

}  // namespace
}  // namespace vh::updater
