#include "app/main_command_line.hpp"

#include <gtest/gtest.h>

#include "app/main_usage.hpp"

namespace vh::app {
namespace {

const std::string kExe = "/opt/vellharbor";

ArgList line(std::initializer_list<std::string> rest) {
    ArgList args{kExe};
    args.insert(args.end(), rest);
    return args;
}

TEST(FlagValue, FirstOccurrenceWithAFollowingElementVerbatim) {
    struct Case {
        ArgList args;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {line({"--pin", "1234"}), "1234"},
        {line({"--pin", "a", "--pin", "b"}), "a"},
        {line({"--pin", "--port"}), "--port"},
        {line({"--pin", ""}), ""},
        {line({"--pin"}), std::nullopt},
        {line({"x", "--pin"}), std::nullopt},
        {line({"--PIN", "1"}), std::nullopt},
        {line({}), std::nullopt},
        // The program path is an element like any other.
        {ArgList{"--pin", "from-path"}, "from-path"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flag_value(c.args, "--pin"), c.expected) << ::testing::PrintToString(c.args);
    }
}

TEST(HasFlag, WholeArgumentsCaseSensitive) {
    EXPECT_TRUE(has_flag(line({"a", "--no-ui"}), "--no-ui"));
    EXPECT_FALSE(has_flag(line({"--no-ui=1"}), "--no-ui"));
    EXPECT_FALSE(has_flag(line({"--NO-UI"}), "--no-ui"));
    EXPECT_TRUE(has_flag(ArgList{"--host"}, "--host"));
}

TEST(ParsePort, DecimalWithOptionalPlusUpTo65535) {
    const std::pair<std::optional<std::string>, std::optional<uint16_t>> cases[] = {
        {"9790", 9790},     {"+8080", 8080},       {"0", 0},
        {"65535", 65535},   {"065535", 65535},     {"65536", std::nullopt},
        {"70000", std::nullopt}, {"-1", std::nullopt}, {"+", std::nullopt},
        {"-", std::nullopt}, {"", std::nullopt},   {" 80", std::nullopt},
        {"80 ", std::nullopt}, {"abc", std::nullopt}, {"++80", std::nullopt},
        {"99999999999999999999", std::nullopt},    {std::nullopt, std::nullopt},
        {"\xD9\xA1", std::nullopt},  // Arabic-Indic digit one: not ASCII
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_port(text), expected) << text.value_or("(absent)");
    }
}

TEST(LinkArgument, ThirteenBytePrefixInAnyAsciiCase) {
    EXPECT_TRUE(is_link_argument("vellharbor://"));
    EXPECT_TRUE(is_link_argument("VellHarbor://connect/ABCD-EFGH"));
    EXPECT_TRUE(is_link_argument("VELLHARBOR://\xff\xfe"));
    EXPECT_FALSE(is_link_argument("vellharbor:/"));
    EXPECT_FALSE(is_link_argument(" vellharbor://x"));
    EXPECT_FALSE(is_link_argument("vellharbor:\\\\x"));
    // Thirteen bytes that end inside a two-byte character.
    EXPECT_FALSE(is_link_argument("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"));
}

TEST(LinkFullscreen, QueryPiecesDecideInOrder) {
    using enum FullscreenChoice;
    const std::pair<std::string, FullscreenChoice> cases[] = {
        {"vellharbor://connect/X", unspecified},
        {"vellharbor://connect/X?", unspecified},
        {"vellharbor://connect/X?fullscreen=0", windowed},
        {"vellharbor://connect/X?fullscreen=false", windowed},
        {"vellharbor://connect/X?fullscreen=FaLsE", windowed},
        {"vellharbor://connect/X?fullscreen=1", fullscreen},
        {"vellharbor://connect/X?fullscreen=TRUE", fullscreen},
        {"vellharbor://connect/X?fullscreen=maybe&fullscreen=FALSE", windowed},
        {"vellharbor://connect/X?fullscreen=1&fullscreen=0", fullscreen},
        {"vellharbor://connect/X?a=b&fullscreen= 0 ", windowed},
        {"vellharbor://connect/X?Fullscreen=0", unspecified},
        {"vellharbor://connect/X?fullscreen=0#x", windowed},
        {"vellharbor://connect/X?x=1#fullscreen=0", unspecified},
        {"vellharbor://connect/X#?fullscreen=0", windowed},  // the '#' stands before the '?'
        {"vellharbor://connect/X?q?fullscreen=0", unspecified},
        {"vellharbor://connect/X?q&fullscreen=0?", unspecified},
        {"  vellharbor://connect/X?fullscreen=0\t\n", windowed},
        {"vellharbor://connect/X?fullscreen=0\xE2\x80\x83", windowed},  // trailing em space
        {"vellharbor://connect/X?fullscreen=", unspecified},
        {"vellharbor://connect/X?fullscreen=yes", unspecified},
        {"vellharbor://connect/X?&&fullscreen=0&", windowed},
    };
    for (const auto& [link, expected] : cases) {
        EXPECT_EQ(link_fullscreen_choice(link), expected) << link;
    }
}

TEST(ChooseRole, FirstMatchingRuleWithWhatTheRoleIsGiven) {
    struct Case {
        const char* what;
        ArgList args;
        RoleChoice expected;
    };
    const ViewerLaunch no_viewer{};
    const Case cases[] = {
        {"nothing after the path", line({}), {Role::server_modes, no_viewer}},
        {"no elements at all", ArgList{}, {Role::server_modes, no_viewer}},
        {"help anywhere", line({"--connect", "X", "--help"}), {Role::help, no_viewer}},
        {"short help", line({"--uninstall", "-h"}), {Role::help, no_viewer}},
        {"help in capitals is no flag", line({"--HELP"}), {Role::server_modes, no_viewer}},
        {"uninstall over self-test", line({"--selftest", "--uninstall"}),
         {Role::uninstall, no_viewer}},
        {"self-test over benchmark", line({"--bench-2pc", "--selftest"}),
         {Role::selftest, no_viewer}},
        {"benchmark over a link", line({"vellharbor://connect/X", "--bench-2pc"}),
         {Role::bench, no_viewer}},
        {"link over --connect, ignoring port and pin",
         line({"--connect", "Y", "--port", "1", "--pin", "p", "VellHarbor://connect/X?fullscreen=0"}),
         {Role::link_viewer, {"VellHarbor://connect/X?fullscreen=0", 9792, "", false}}},
        {"link without a query opens full screen", line({"--windowed", "vellharbor://c/X"}),
         {Role::link_viewer, {"vellharbor://c/X", 9792, "", true}}},
        {"first of two links", line({"vellharbor://a?fullscreen=0", "vellharbor://b"}),
         {Role::link_viewer, {"vellharbor://a?fullscreen=0", 9792, "", false}}},
        {"a leading space makes no link", line({" vellharbor://x"}), {Role::server_modes, no_viewer}},
        {"link in the program path", ArgList{"vellharbor://x "},
         {Role::link_viewer, {"vellharbor://x ", 9792, "", true}}},
        {"connect with port, pin and full screen",
         line({"--connect", "ABCD-EFGH", "--port", "+8080", "--pin", "4711", "--fullscreen"}),
         {Role::connect_viewer, {"ABCD-EFGH", 8080, "4711", true}}},
        {"connect with both screen flags opens a window",
         line({"--fullscreen", "--connect", "h", "--windowed"}),
         {Role::connect_viewer, {"h", 9792, "", false}}},
        {"connect with a bad port keeps 9792", line({"--connect", "h", "--port", "70000"}),
         {Role::connect_viewer, {"h", 9792, "", false}}},
        {"connect with a negative port keeps 9792", line({"--connect", "h", "--port", "-1"}),
         {Role::connect_viewer, {"h", 9792, "", false}}},
        {"connect with --port last keeps 9792", line({"--connect", "h", "--port"}),
         {Role::connect_viewer, {"h", 9792, "", false}}},
        {"connect takes the next element verbatim", line({"--connect", "--port", "5"}),
         {Role::connect_viewer, {"--port", 5, "", false}}},
        {"connect as the last element", line({"--connect"}), {Role::server_modes, no_viewer}},
        {"first connect wins", line({"--connect", "a", "--connect", "b"}),
         {Role::connect_viewer, {"a", 9792, "", false}}},
        {"connect alone in the path has no rule", ArgList{"--connect"},
         {Role::server_modes, no_viewer}},
        {"host", line({"--host", "--pin", "1"}), {Role::server_modes, no_viewer}},
        {"non-ASCII everywhere",
         line({"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xff\xfe", "--connect",
               "m\xC3\xA1y-ch\xE1\xBB\xA7"}),
         {Role::connect_viewer, {"m\xC3\xA1y-ch\xE1\xBB\xA7", 9792, "", false}}},
    };
    for (const auto& c : cases) {
        const RoleChoice got = choose_role(c.args);
        EXPECT_EQ(got.role, c.expected.role) << c.what;
        EXPECT_EQ(got.viewer, c.expected.viewer) << c.what;
    }
}

TEST(UsageText, TenLinesWithEveryDescriptionInColumn47) {
    const std::string_view text = usage_text();
    EXPECT_EQ(text.size(), 788u);
    EXPECT_TRUE(text.starts_with("VellHarbor v2.3.0 \xE2\x80\x94 Ultra-Low-Latency"));
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        const auto eol = rest.find('\n');
        ASSERT_NE(eol, std::string_view::npos);
        lines.push_back(rest.substr(0, eol));
        rest.remove_prefix(eol + 1);
    }
    ASSERT_EQ(lines.size(), 10u);
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const auto line = lines[i];
        if (line.starts_with("  VellHarbor.exe --connect")) continue;  // its description stands below
        ASSERT_GT(line.size(), 46u) << line;
        EXPECT_EQ(line[45], ' ') << line;
        EXPECT_NE(line[46], ' ') << line;
        EXPECT_TRUE(line.substr(0, 2) == "  ") << line;
    }
    EXPECT_EQ(lines[7].find_first_not_of(' '), 46u);
}

}  // namespace
}  // namespace vh::app
