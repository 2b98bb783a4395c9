#include "util/json_strict.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vh::json {
namespace {

struct ParseCase {
    std::string text;
    std::string error;  // empty: parses
};

TEST(ParseStrict, RefusesWhatThePlainParserWouldAccept) {
    const ParseCase cases[] = {
        {R"({"a":1})", ""},
        {" \t\r\n{\"a\":1} \n", ""},
        {R"({"a":{"b":1},"c":{"b":2}})", ""},  // the same key in sibling objects
        {R"([{"a":1},{"a":2}])", ""},
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {R"({"x":{"y":[{"k":true,"k":false}]}})", "duplicate field `k`"},
        {R"({"a":1,"b":2,"a":3})", "duplicate field `a`"},
        {R"({"\u0061":1,"a":2})", "duplicate field `a`"},  // same key once unescaped
        {"1e400", "number overflow"},
        {"[-1e400]", "number overflow"},
        {R"({"a":1} x)", "syntax error"},
        {R"({"a":1}{})", "syntax error"},
        {"", "syntax error"},
        {"   ", "syntax error"},
        {R"({"a":1,})", "syntax error"},
        {"// note\n{}", "syntax error"},  // no comments
        {"\"\xFF\"", "syntax error"},     // invalid UTF-8 in a string
        {R"("\ud800")", "surrogate"},
        {"\xC2\xA0{}", "syntax error"},      // only JSON white space may surround
        {"\xEF\xBB\xBF{}", "syntax error"},  // a byte order mark is not white space
        {"NaN", "syntax error"},
    };
    for (const auto& c : cases) {
        auto r = parse_strict(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.text << ": " << (r ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << ": " << r.error();
            EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << r.error();
        }
    }
}

TEST(ParseStrict, KeepsKeyOrderAndBoundsNesting) {
    auto r = parse_strict(R"({"z":1,"a":2,"m":3})");
    ASSERT_TRUE(r.ok());
    std::string order;
    for (auto it = r->begin(); it != r->end(); ++it) order += it.key();
    EXPECT_EQ(order, "zam");

    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_strict(nested(max_nesting_depth)).ok());
    auto deep = parse_strict(nested(max_nesting_depth + 1));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "recursion limit exceeded");
    EXPECT_FALSE(parse_strict(std::string(100000, '[')).ok());
}

Value parsed(const std::string& text) {
    auto r = parse_strict(text);
    EXPECT_TRUE(r.ok()) << text;
    return r ? *r : Value();
}

template <class Int>
void expect_integer(const std::string& text, std::optional<Int> expected,
                    const std::string& error = "") {
    auto r = read_integer<Int>(parsed(text));
    if (expected) {
        ASSERT_TRUE(r.ok()) << text << " as " << integer_type_name<Int>() << ": " << r.error();
        EXPECT_EQ(*r, *expected) << text;
    } else {
        ASSERT_FALSE(r.ok()) << text << " as " << integer_type_name<Int>();
        if (!error.empty()) {
            EXPECT_EQ(r.error(), error) << text;
        }
    }
}

TEST(ReadInteger, ChecksTypeAndRangeExactly) {
    using std::nullopt;
    expect_integer<std::uint8_t>("0", 0);
    expect_integer<std::uint8_t>("255", 255);
    expect_integer<std::uint8_t>("256", nullopt, "invalid value: integer `256`, expected u8");
    expect_integer<std::uint8_t>("-1", nullopt, "invalid value: integer `-1`, expected u8");
    expect_integer<std::uint8_t>("1.0", nullopt, "invalid type: floating point `1.0`, expected u8");
    expect_integer<std::uint8_t>("1e2", nullopt,
                                 "invalid type: floating point `100.0`, expected u8");
    expect_integer<std::uint8_t>("true", nullopt, "invalid type: boolean `true`, expected u8");
    expect_integer<std::uint8_t>("null", nullopt, "invalid type: null, expected u8");
    expect_integer<std::uint8_t>("\"5\"", nullopt, "invalid type: string \"5\", expected u8");
    expect_integer<std::uint8_t>("[5]", nullopt, "invalid type: sequence, expected u8");
    expect_integer<std::uint16_t>("65535", 65535);
    expect_integer<std::uint16_t>("65536", nullopt);
    expect_integer<std::uint32_t>("4294967295", 4294967295u);
    expect_integer<std::uint32_t>("4294967296", nullopt);
    expect_integer<std::uint32_t>("-5", nullopt, "invalid value: integer `-5`, expected u32");
    expect_integer<std::uint64_t>("18446744073709551615", UINT64_MAX);
    // One more no longer fits an integer; the parser makes it a float.
    expect_integer<std::uint64_t>("18446744073709551616", nullopt);
    expect_integer<std::uint64_t>("-1", nullopt);
    expect_integer<std::int16_t>("-32768", -32768);
    expect_integer<std::int16_t>("32767", 32767);
    expect_integer<std::int16_t>("40000", nullopt, "invalid value: integer `40000`, expected i16");
    expect_integer<std::int16_t>("-32769", nullopt);
    expect_integer<std::int16_t>("-120", -120);
    expect_integer<std::int32_t>("-2147483648", INT32_MIN);
    expect_integer<std::int32_t>("2147483648", nullopt);
    expect_integer<std::int64_t>("-9223372036854775808", INT64_MIN);
    expect_integer<std::int64_t>("9223372036854775808", nullopt);
    expect_integer<std::int32_t>("-0", 0);
    // Values built in code, not parsed, are signed integers in nlohmann.
    EXPECT_EQ(*read_integer<std::uint8_t>(Value(7)), 7);
    EXPECT_FALSE(read_integer<std::uint8_t>(Value(-7)).ok());
}

TEST(ReadScalars, BoolStringAndFloats) {
    EXPECT_TRUE(*read_bool(parsed("true")));
    EXPECT_EQ(read_bool(parsed("1")).error(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(read_bool(parsed("null")).error(), "invalid type: null, expected a boolean");
    EXPECT_EQ(*read_string(parsed(R"("Vi\u1ec7t")")), "Vi\xE1\xBB\x87t");
    EXPECT_EQ(read_string(parsed("5")).error(), "invalid type: integer `5`, expected a string");

    EXPECT_EQ(*read_f32(parsed("0.1")), 0.1f);
    EXPECT_EQ(*read_f32(parsed("1")), 1.0f);  // integers are accepted as floats
    EXPECT_EQ(*read_f32(parsed("-3")), -3.0f);
    EXPECT_EQ(*read_f64(parsed("1e300")), 1e300);
    EXPECT_EQ(*read_f64(parsed("18446744073709551615")), 18446744073709551615.0);
    EXPECT_EQ(read_f32(parsed("1e300")).error(),
              "invalid value: floating point `1e+300`, expected f32");
    EXPECT_EQ(*read_f32(parsed("3.4028234663852886e38")), std::numeric_limits<float>::max());
    EXPECT_EQ(read_f32(parsed("null")).error(), "invalid type: null, expected f32");
    EXPECT_EQ(read_f64(parsed("\"1\"")).error(), "invalid type: string \"1\", expected f64");
}

TEST(ReadArray, ElementsAndExactLength) {
    auto ok = read_array(parsed("[1,2,3,4]"), read_integer<std::uint8_t>, 4);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(read_array(parsed("[1,2,3]"), read_integer<std::uint8_t>, 4).error(),
              "invalid length 3, expected an array of 4 elements");
    EXPECT_EQ(read_array(parsed("[1,256]"), read_integer<std::uint8_t>).error(),
              "invalid value: integer `256`, expected u8");
    EXPECT_EQ(read_array(parsed("{}"), read_integer<std::uint8_t>).error(),
              "invalid type: map, expected a sequence");
}

// A struct of the kind the messages have: two required fields and one
// optional, whose array form may leave the optional one out.
struct Sample {
    std::int16_t a;
    bool b;
    std::optional<std::uint32_t> c;
};

Result<Sample> read_sample(const Value& v) {
    auto f = Fields::open(v, "struct Sample", {"a", "b", "c"}, 2);
    if (!f) return std::move(f).take_error();
    auto a = f->required("a", read_integer<std::int16_t>);
    if (!a) return std::move(a).take_error();
    auto b = f->required("b", read_bool);
    if (!b) return std::move(b).take_error();
    auto c = f->optional("c", read_integer<std::uint32_t>);
    if (!c) return std::move(c).take_error();
    return Sample{*a, *b, *c};
}

struct FieldsCase {
    std::string text;
    std::optional<std::uint32_t> c;  // expected c when it reads
    std::string error;               // empty: reads
};

TEST(Fields, ObjectAndArrayForms) {
    const FieldsCase cases[] = {
        {R"({"a":1,"b":true,"c":5})", 5, ""},
        {R"({"b":true,"a":1})", std::nullopt, ""},               // any order, c absent
        {R"({"a":1,"b":true,"c":null})", std::nullopt, ""},      // null is absent
        {R"({"a":1,"b":true,"zzz":[1,{}]})", std::nullopt, ""},  // unknown key skipped
        {R"({"a":1})", {}, "missing field `b`"},
        {R"({"a":1,"b":null})", {}, "invalid type: null, expected a boolean"},
        {R"({"a":1,"b":true,"c":-1})", {}, "invalid value: integer `-1`, expected u32"},
        {R"({"a":1.5,"b":true})", {}, "invalid type: floating point `1.5`, expected i16"},
        {R"([1,true,7])", 7, ""},
        {R"([1,true])", std::nullopt, ""},
        {R"([1,true,null])", std::nullopt, ""},
        {R"([1])", {}, "invalid length 1, expected struct Sample with at least 2 elements"},
        {R"([])", {}, "invalid length 0, expected struct Sample with at least 2 elements"},
        {R"([1,true,7,8])", {}, "invalid length 4, expected struct Sample with at most 3 elements"},
        {R"([true,1])", {}, "invalid type: boolean `true`, expected i16"},
        {R"("x")", {}, "invalid type: string \"x\", expected struct Sample"},
        {R"(null)", {}, "invalid type: null, expected struct Sample"},
    };
    for (const auto& c : cases) {
        auto r = read_sample(parsed(c.text));
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
            EXPECT_EQ(r->a, 1);
            EXPECT_TRUE(r->b);
            EXPECT_EQ(r->c, c.c) << c.text;
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

TEST(Fields, ExactArrayLengthByDefault) {
    const auto open = [](const char* text) {
        return Fields::open(parsed(text), "struct Pair", {"x", "y"});
    };
    EXPECT_TRUE(open("[1,2]").ok());
    EXPECT_TRUE(open("[1,2]")->from_array());
    EXPECT_EQ(open("[1]").error(), "invalid length 1, expected struct Pair with 2 elements");
    EXPECT_EQ(open("[1,2,3]").error(), "invalid length 3, expected struct Pair with 2 elements");
}

TEST(ReadVariant, OneKeyNamingACase) {
    const auto read = [](const char* text) {
        return read_variant(parsed(text), "Event", {"Move", "Click"});
    };
    const Value event = parsed(R"({"Click":{"n":1}})");  // the payload points into it
    auto click = read_variant(event, "Event", {"Move", "Click"});
    ASSERT_TRUE(click.ok());
    EXPECT_EQ(click->index, 1u);
    EXPECT_EQ(click->name, "Click");
    EXPECT_EQ((*click->payload)["n"], 1);

    EXPECT_EQ(read(R"({"click":{}})").error(),
              "unknown variant `click`, expected one of `Move`, `Click`");
    for (const char* bad : {"{}", R"({"Move":{},"Click":{}})", R"("Move")", "[1]", "null"}) {
        EXPECT_FALSE(read(bad).ok()) << bad;
    }
}

}  // namespace
}  // namespace vh::json
