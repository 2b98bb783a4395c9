// Sealed host records: Base64 strictness, key and topic, sealing and opening.

#include <gtest/gtest.h>

#include "reach/base64url.hpp"
#include "reach/crypto_failure.hpp"
#include "reach/record_cipher.hpp"
#include "reach/record_seal.hpp"
#include "reach/shortcode_codes.hpp"

namespace vh::shortcode {
namespace {

constexpr std::uint64_t kNow = 1'800'000'000;

ShortCodeRecord sample(std::uint64_t ts = kNow) {
    ShortCodeRecord r;
    r.code = "AB12-CD34";
    r.tunnel_url = "https://quiet-river-1234.trycloudflare.com";
    r.lan_ips = {"192.168.1.20", "10.0.0.5"};
    r.vpn_ips = {"100.64.0.7"};
    r.http_port = 9790;
    r.udp_port = 9792;
    r.hostname = "Máy-Chủ";
    r.version = "2.3.0";
    r.ts_sec = ts;
    return r;
}

std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// Seals arbitrary plaintext under a code's key, for records a host would never write.
std::string seal_plain(std::string_view code, std::string_view plain) {
    const auto cipher = derive_aead_cipher(code).value();
    const auto nonce = *fresh_record_nonce();
    const auto sealed = *cipher.seal(nonce, bytes(plain));
    std::vector<std::uint8_t> all(nonce.begin(), nonce.end());
    all.insert(all.end(), sealed.begin(), sealed.end());
    return "VH21." + base64url_encode(all);
}

TEST(Base64Url, RoundTripsAndRefusesNonCanonicalForms) {
    for (std::size_t n = 0; n < 40; ++n) {
        std::vector<std::uint8_t> data(n);
        for (std::size_t i = 0; i < n; ++i) data[i] = std::uint8_t(i * 37 + 250);
        const std::string text = base64url_encode(data);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(base64url_decode(text), data);
    }
    EXPECT_EQ(base64url_encode(bytes("\xfb\xff")), "-_8");
    for (const char* refused : {"QQ==", "QQ=", "QR", "QUJ", "Q", "QUJD+A", "QU/D", "QU JD"}) {
        EXPECT_FALSE(base64url_decode(refused).has_value()) << refused;
    }
    EXPECT_EQ(base64url_decode("QQ"), bytes("A"));
    EXPECT_EQ(base64url_decode("QUI"), bytes("AB"));
    EXPECT_EQ(base64url_decode("QUE"), bytes("AA"));
}

TEST(RecordKeys, TopicIsSixteenHexDigitsAndKeysDifferPerCode) {
    const std::string topic = topic_hash_for_code("AB12CD34").value();
    ASSERT_EQ(topic.size(), 16u);
    EXPECT_EQ(topic.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(topic, topic_hash_for_code("AB12CD34").value());
    EXPECT_NE(topic, topic_hash_for_code("AB12CD35").value());
    EXPECT_NE(derive_aead_cipher("AB12CD34")->key, derive_aead_cipher("AB12CD35")->key);
}

TEST(RecordKeys, FailedDigestIsAFailureNotAKeyOfZeros) {
    // Sealed while the digest works; with it gone nothing may be sealed or
    // opened under a stand-in key.
    const auto sealed = seal_shortcode_record(sample(), "AB12CD34");
    ASSERT_TRUE(sealed);
    test::DigestsUnavailable broken;
    const auto cipher = derive_aead_cipher("AB12CD34");
    ASSERT_FALSE(cipher);
    EXPECT_EQ(cipher.error().rfind("SHA-256 failed: ", 0), 0u) << cipher.error();
    const auto topic = topic_hash_for_code("AB12CD34");
    ASSERT_FALSE(topic);
    EXPECT_EQ(topic.error().rfind("SHA-256 failed: ", 0), 0u) << topic.error();
    const auto again = seal_shortcode_record(sample(), "AB12CD34");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().rfind("SHA-256 failed: ", 0), 0u) << again.error();
    EXPECT_FALSE(decrypt_shortcode_record("AB12-CD34", *sealed, kNow));
}

TEST(RecordSeal, OpensOnlyUnderItsOwnCode) {
    const auto sealed = seal_shortcode_record(sample(), "AB12CD34");
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->rfind("VH21.", 0), 0u);
    for (const char* code : {"AB12-CD34", "ab12cd34", "ab12-cd34", " AB12CD34 "}) {
        const auto opened = decrypt_shortcode_record(code, *sealed, kNow);
        ASSERT_TRUE(opened.has_value()) << code;
        EXPECT_EQ(*opened, sample());
    }
    for (const char* code : {"AB12CD35", "BA12CD34", "AB12CD3", "not-a-code"}) {
        EXPECT_FALSE(decrypt_shortcode_record(code, *sealed, kNow).has_value()) << code;
    }
}

TEST(RecordSeal, FreshNonceEverySealing) {
    const auto a = seal_shortcode_record(sample(), "AB12CD34");
    const auto b = seal_shortcode_record(sample(), "AB12CD34");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(decrypt_shortcode_record("AB12CD34", *a, kNow));
    EXPECT_TRUE(decrypt_shortcode_record("AB12CD34", *b, kNow));
}

TEST(RecordSeal, SurroundingWhiteSpaceOpensButOtherFormsDoNot) {
    const std::string sealed = *seal_shortcode_record(sample(), "AB12CD34");
    EXPECT_TRUE(decrypt_shortcode_record("AB12CD34", "  " + sealed + "\r\n", kNow));
    EXPECT_FALSE(decrypt_shortcode_record("AB12CD34", sealed + "=", kNow));
    EXPECT_FALSE(decrypt_shortcode_record("AB12CD34", "vh21." + sealed.substr(5), kNow));
    EXPECT_FALSE(decrypt_shortcode_record("AB12CD34", sealed.substr(5), kNow));
    EXPECT_FALSE(decrypt_shortcode_record("AB12CD34", "VH21.", kNow));
    std::string flipped = sealed;
    flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(decrypt_shortcode_record("AB12CD34", flipped, kNow));
    // 27 bytes cannot hold nonce and tag; 28 hold an empty plaintext at best.
    EXPECT_FALSE(decrypt_shortcode_record(
        "AB12CD34", "VH21." + base64url_encode(std::vector<std::uint8_t>(27)), kNow));
    EXPECT_FALSE(decrypt_shortcode_record("AB12CD34", seal_plain("AB12CD34", ""), kNow));
}

TEST(RecordSeal, AgeRule) {
    const auto at = [](std::uint64_t ts) { return *seal_shortcode_record(sample(ts), "AB12CD34"); };
    EXPECT_TRUE(decrypt_shortcode_record("AB12CD34", at(kNow - 43'200), kNow));
    EXPECT_FALSE(decrypt_shortcode_record("AB12CD34", at(kNow - 43'201), kNow));
    EXPECT_TRUE(decrypt_shortcode_record("AB12CD34", at(kNow + 10 * 86'400), kNow));
    EXPECT_TRUE(decrypt_shortcode_record("AB12CD34", at(0), 43'200));
    EXPECT_TRUE(decrypt_shortcode_record("AB12CD34", at(now_unix_secs())));
}

TEST(RecordSeal, PlaintextRules) {
    const std::string ts = std::to_string(kNow);
    struct Case {
        std::string json;
        bool opens;
    };
    const Case cases[] = {
        {R"({"v":1,"code":"AB12-CD34","tunnel_url":"","http_port":1,"udp_port":2,"hostname":"h","ts_sec":)" +
             ts + "}",
         true},
        {R"({"ts_sec":)" + ts +
             R"(,"hostname":"h","udp_port":2,"http_port":1,"tunnel_url":"","code":"ab12cd34","v":9,"extra":[1,{}]})",
         true},
        {R"([1,"AB12-CD34","",["1.2.3.4"],[],1,2,"h","2.3.0",)" + ts + "]", true},
        {R"({"v":1,"code":"AB12-CD34","tunnel_url":"","http_port":1,"udp_port":2,"hostname":"h","ts_sec":)" +
             ts + "} \n",
         true},
        // required fields missing
        {R"({"v":1,"code":"AB12-CD34","http_port":1,"udp_port":2,"hostname":"h","ts_sec":)" + ts +
             "}",
         false},
        {R"({"v":1,"code":"AB12-CD34","tunnel_url":"","http_port":1,"udp_port":2,"ts_sec":)" + ts +
             "}",
         false},
        {R"({"code":"AB12-CD34","tunnel_url":"","http_port":1,"udp_port":2,"hostname":"h","ts_sec":)" +
             ts + "}",
         false},
        // a key given twice, a value out of range, wrong types, trailing data
        {R"({"v":1,"v":1,"code":"AB12-CD34","tunnel_url":"","http_port":1,"udp_port":2,"hostname":"h","ts_sec":)" +
             ts + "}",
         false},
        {R"({"v":1,"code":"AB12-CD34","tunnel_url":"","http_port":65536,"udp_port":2,"hostname":"h","ts_sec":)" +
             ts + "}",
         false},
        {R"({"v":1,"code":"AB12-CD34","tunnel_url":"","lan_ips":null,"http_port":1,"udp_port":2,"hostname":"h","ts_sec":)" +
             ts + "}",
         false},
        {R"({"v":1,"code":"AB12-CD34","tunnel_url":"","http_port":1,"udp_port":2,"hostname":"h","ts_sec":)" +
             ts + "}x",
         false},
        {R"([1,"AB12-CD34","",[],[],1,2,"h",)" + ts + "]", false},
        // decrypts, but names another code
        {R"({"v":1,"code":"ZZ12-CD34","tunnel_url":"","http_port":1,"udp_port":2,"hostname":"h","ts_sec":)" +
             ts + "}",
         false},
    };
    for (const Case& c : cases) {
        const auto opened =
            decrypt_shortcode_record("AB12CD34", seal_plain("AB12CD34", c.json), kNow);
        EXPECT_EQ(opened.has_value(), c.opens) << c.json;
    }
    const auto minimal =
        decrypt_shortcode_record("AB12CD34", seal_plain("AB12CD34", cases[0].json), kNow);
    ASSERT_TRUE(minimal);
    EXPECT_TRUE(minimal->lan_ips.empty());
    EXPECT_TRUE(minimal->vpn_ips.empty());
    EXPECT_EQ(minimal->version, "");
}

TEST(RecordSeal, WrittenJsonIsCompactInFieldOrder) {
    ShortCodeRecord r = sample();
    r.hostname = "h";
    EXPECT_EQ(
        *write_shortcode_record(r),
        R"({"v":1,"code":"AB12-CD34","tunnel_url":"https://quiet-river-1234.trycloudflare.com",)"
        R"("lan_ips":["192.168.1.20","10.0.0.5"],"vpn_ips":["100.64.0.7"],"http_port":9790,)"
        R"("udp_port":9792,"hostname":"h","version":"2.3.0","ts_sec":1800000000})");
}

}  // namespace
}  // namespace vh::shortcode
