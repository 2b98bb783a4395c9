#include "util/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vh {
namespace {

struct TrimCase {
    std::string input;
    std::string expected;
};

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCodePointFromBothEnds) {
    const TrimCase cases[] = {
        {"", ""},
        {"abc", "abc"},
        {" \t\n\v\f\rabc \r\n", "abc"},
        {"   ", ""},
        {"a b", "a b"},                                  // inner space stays
        {"\xC2\x85x\xC2\xA0", "x"},                      // U+0085, U+00A0
        {"\xE1\x9A\x80x\xE2\x80\x80", "x"},              // U+1680, U+2000
        {"\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},  // U+200A, U+2028, U+2029
        {"\xE2\x80\xAFx\xE2\x81\x9F\xE3\x80\x80", "x"},  // U+202F, U+205F, U+3000
        {"\xE3\x80\x80\xE3\x80\x80", ""},
        // Not White_Space: zero-width space U+200B, BOM U+FEFF, U+180E.
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},
        // Non-space text ending in bytes shared with a space encoding stays whole.
        {"\xC3\xA0", "\xC3\xA0"},            // U+00E0 ends in A0 like U+00A0
        {"x\xE3\x80\x81", "x\xE3\x80\x81"},  // U+3001
        // Invalid bytes stop the trim and are kept.
        {" \xFF ", "\xFF"},
        {"\xC2", "\xC2"},
        {"\xE2\x80", "\xE2\x80"},
        {" 1234 ", "1234"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(TrimWhiteSpace, ReturnsAViewIntoTheInput) {
    const std::string text = "  pin ";
    const std::string_view trimmed = trim_white_space(text);
    EXPECT_EQ(trimmed.data(), text.data() + 2);
    EXPECT_TRUE(is_blank("\t\xE3\x80\x80 "));
    EXPECT_FALSE(is_blank(" . "));
}

TEST(IsWhiteSpace, MatchesThePropertyList) {
    for (char32_t c = 0; c < 0x3100; ++c) {
        const bool expected = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
                              c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                              c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
        ASSERT_EQ(is_white_space(c), expected) << std::hex << static_cast<unsigned>(c);
        // The byte-level trim must agree with the code-point table.
        std::string encoded;
        append_utf8(encoded, c);
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        ASSERT_EQ(trim_white_space(encoded).empty(), expected)
            << std::hex << static_cast<unsigned>(c);
    }
}

struct Utf8Case {
    std::string bytes;
    bool valid;
    std::string lossy;  // utf8_lossy of the bytes
};

TEST(Utf8, StrictValidationAndLossyDecoding) {
    const std::string fffd = "\xEF\xBF\xBD";
    const Utf8Case cases[] = {
        {"", true, ""},
        {"plain ASCII", true, "plain ASCII"},
        {"Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t", true, "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t"},
        {"\xF0\x9F\x8E\xAE", true, "\xF0\x9F\x8E\xAE"},          // U+1F3AE
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},          // U+10FFFF
        {"\xED\x9F\xBF", true, "\xED\x9F\xBF"},                  // U+D7FF
        {"\xEE\x80\x80", true, "\xEE\x80\x80"},                  // U+E000
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},  // NUL is a character
        {"\xC0\xAF", false, fffd + fffd},                        // overlong '/'
        {"\xC1\xBF", false, fffd + fffd},
        {"\xE0\x80\xAF", false, fffd + fffd + fffd},
        {"\xE0\x9F\xBF", false, fffd + fffd + fffd},
        {"\xF0\x8F\xBF\xBF", false, fffd + fffd + fffd + fffd},
        {"\xED\xA0\x80", false, fffd + fffd + fffd},             // U+D800
        {"\xED\xBF\xBF", false, fffd + fffd + fffd},             // U+DFFF
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // U+110000
        {"\xF5\x80\x80\x80", false, fffd + fffd + fffd + fffd},
        {"\xFF", false, fffd},
        {"\x80", false, fffd},
        {"a\xE2\x82", false, "a" + fffd},  // truncated: one replacement
        {"\xE2\x82x", false, fffd + "x"},
        {"\xF0\x9F\x8E", false, fffd},
        {"\xC2\xC2\xA0", false, fffd + "\xC2\xA0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << testing::PrintToString(c.bytes);
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
    }
}

}  // namespace
}  // namespace vh
