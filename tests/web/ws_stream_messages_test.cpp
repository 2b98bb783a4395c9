#include "web/ws_stream_messages.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vh::web_server {
namespace {

// A ping's round-trip time is any JSON number; one that no float can hold is
// not a time and is left out (the ping is still a ping and gets its pong).
TEST(ViewerPingText, RoundTripNumbersReadAsFloatsOrNotAtAll) {
    constexpr float kFloatMax = std::numeric_limits<float>::max();
    struct Case {
        const char* text;
        std::optional<float> rtt_ms;
    };
    const Case cases[] = {
        {R"({"type":"ping","rtt_ms":17})", 17.0f},
        {R"({"type":"ping","rtt_ms":-5.5})", -5.5f},
        {R"({"type":"ping","rtt_ms":3.4028235e38})", kFloatMax},
        {R"({"type":"ping","rtt_ms":1e300})", std::nullopt},
        {R"({"type":"ping","rtt_ms":-1e300})", std::nullopt},
        {R"({"type":"ping","rtt_ms":18446744073709551615})", 18446744073709551615.0f},
        {R"({"type":"ping","rtt_ms":"12"})", std::nullopt},
        {R"({"type":"ping"})", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = read_viewer_text(c.text);
        ASSERT_TRUE(read) << c.text;
        const auto* ping = std::get_if<ViewerPing>(&*read);
        ASSERT_NE(ping, nullptr) << c.text;
        EXPECT_EQ(ping->rtt_ms, c.rtt_ms) << c.text;
    }
}

}  // namespace
}  // namespace vh::web_server
