#include <gtest/gtest.h>

#include "media/capture_text.hpp"

namespace vh::capture {
namespace {

TEST(WideToString, Cases) {
    struct Case {
        std::u16string field;
        size_t max_len;
        std::string want;
    };
    const std::u16string full(128, u'A');
    const Case cases[] = {
        {u"NVIDIA GeForce RTX 4070   ", 128, "NVIDIA GeForce RTX 4070"},
        {u"\u3000\u00A0 Intel(R) UHD\t\n", 128, "Intel(R) UHD"},
        {std::u16string(u"ab\0cd", 5), 5, "ab"},  // ends at the first zero
        {full, 128, std::string(128, 'A')},       // no terminator: read whole
        {u"abcdef", 3, "abc"},
        {u"Vi\u1EC7t", 32, "Vi\xE1\xBB\x87t"},
        {u"\U0001F600", 32, "\xF0\x9F\x98\x80"},              // a surrogate pair
        {u"x\xD800y", 32, "x\xEF\xBF\xBDy"},                  // lone high surrogate
        {u"\xDC00", 32, "\xEF\xBF\xBD"},                      // lone low surrogate
        {std::u16string(u"a\xD83D", 2), 2, "a\xEF\xBF\xBD"},  // pair cut by max_len
        {u"   ", 32, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wide_to_string(c.field.data(), c.max_len), c.want);
    }
}

}  // namespace
}  // namespace vh::capture
