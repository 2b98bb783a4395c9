#include "util/json_write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "util/json_strict.hpp"
#include "util/unicode.hpp"

namespace vh::json {
namespace {

TEST(Writer, CompactInTheCallersOrder) {
    Writer w;
    w.begin_object();
    w.field("zeta", 1).field("alpha", std::uint8_t{255}).field("neg", std::int16_t{-120});
    w.key("list").begin_array().value(true).value(false).null().begin_object().end_object();
    w.begin_array().end_array().end_array();
    w.field("big", UINT64_MAX).field("opt", std::optional<std::uint32_t>{});
    w.field("set", std::optional<std::uint32_t>{60}).field("s", "x");
    w.end_object();
    EXPECT_EQ(w.str(), R"({"zeta":1,"alpha":255,"neg":-120,"list":[true,false,null,{},[]],)"
                       R"("big":18446744073709551615,"opt":null,"set":60,"s":"x"})");
}

TEST(Writer, TopLevelScalarsAndRaw) {
    EXPECT_EQ(Writer().value(std::int64_t{-5}).str(), "-5");
    Writer w;
    w.begin_object().key("event").raw(R"({"Key":{}})").field("n", 2).end_object();
    EXPECT_EQ(w.str(), R"({"event":{"Key":{}},"n":2})");
}

struct EscapeCase {
    std::string input;
    std::string written;
};

TEST(Writer, EscapesStrings) {
    const EscapeCase cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"Ti\xE1\xBA\xBFng \xF0\x9F\x8E\xAE", "\"Ti\xE1\xBA\xBFng \xF0\x9F\x8E\xAE\""},
        {"bad\xFFtail", "\"bad\xEF\xBF\xBDtail\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        Writer w;
        w.value(c.input);
        EXPECT_EQ(w.str(), c.written);
        auto back = parse_strict(w.str());
        ASSERT_TRUE(back.ok()) << w.str();
        if (is_valid_utf8(c.input)) {
            EXPECT_EQ(back->get<std::string>(), c.input);
        }
    }
    Writer keyed;
    keyed.begin_object().field("a\"b", 1).end_object();
    EXPECT_EQ(keyed.str(), R"({"a\"b":1})");
}

struct FloatCase {
    float f;
    std::string written;
};

TEST(Writer, FloatsInTheirOwnShortestForm) {
    const FloatCase cases[] = {
        {0.1f, "0.1"},
        {0.5f, "0.5"},
        {1.0f, "1"},
        {0.0f, "0"},
        {-0.0f, "-0"},
        {1.7f, "1.7"},
        {16777216.0f, "16777216"},
        {1e-7f, "1e-07"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Writer().value(c.f).str(), c.written);
    }
    EXPECT_EQ(Writer().value(0.1).str(), "0.1");
    EXPECT_EQ(Writer().value(static_cast<double>(0.1f)).str(), "0.10000000149011612");
    EXPECT_EQ(Writer().value(std::nan("")).str(), "null");
}

TEST(Writer, FloatsReadBackExactly) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        std::uint32_t b = bits(rng);
        float f;
        std::memcpy(&f, &b, sizeof f);
        if (!std::isfinite(f)) continue;
        const std::string text = Writer().value(f).str();
        auto v = parse_strict(text);
        ASSERT_TRUE(v.ok()) << text;
        auto back = read_f32(*v);
        ASSERT_TRUE(back.ok()) << text;
        ASSERT_EQ(std::memcmp(&*back, &f, sizeof f), 0) << text;
    }
}

TEST(ToCompact, WritesAWholeValue) {
    auto v = parse_strict(R"( { "b" : [1, -2, 0.25, "s\n"], "a" : {"x": null, "y": false} } )");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(to_compact(*v), R"({"b":[1,-2,0.25,"s\n"],"a":{"x":null,"y":false}})");
    Value built;
    built["k"] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(to_compact(built), R"({"k":null})");
    EXPECT_EQ(Writer().value(built).str(), R"({"k":null})");
}

}  // namespace
}  // namespace vh::json
