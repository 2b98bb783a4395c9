// What a viewer sends over /ws/stream reaching the engine: the eight text
// types and binary kinds 4, 5, 7 and 9, with what the session ignores.

#include <gtest/gtest.h>

#include "protocol/ws_media.hpp"
#include "viewer_fixture.hpp"

namespace vh::web_server::test {
namespace {

// Each test starts with one viewer already joined. The tests send messages through it, call
// settle(), and then read the engine's state directly from the test thread.
class ViewerInputTest : public ViewerServerTest {
  protected:
    void SetUp() override {
        ViewerServerTest::SetUp();
        viewer = join();
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests can use
        // viewer without checking it again.
        ASSERT_TRUE(viewer);
        id = peer_id_of(*viewer);
    }
    // Everything sent before it has been handled once the pong is back: the
    // session handles one message at a time.
    void settle() {
        // The "settle" mark in t is echoed back, which tells this pong from the answer to any
        // other ping. A failed assertion here leaves only settle(), so the calling test is marked
        // failed but runs on.
        ASSERT_TRUE(viewer->send_text(R"({"type":"ping","t":"settle"})"));
        ASSERT_TRUE(viewer->read_until([](const WsMessage& m) {
            return m.text && m.bytes == R"({"t":"settle","type":"pong"})";
        }));
    }
    // Looks the pad up under this viewer's peer id; nullopt means that the pair of peer and pad
    // number holds no virtual slot.
    std::optional<uint8_t> slot_of(uint8_t pad) {
        return engine->slots->with(
            [&](const host::VirtualSlotAllocator& s) { return s.find(id, pad); });
    }

    std::unique_ptr<WsTestClient> viewer;
    // The engine's key for this viewer: permissions, round-trip times and pad slots are all looked
    // up by it.
    uint64_t id = 0;
};

TEST_F(ViewerInputTest, AnEchoComesBackAsKindFourUnchanged) {
    // The lengths are given explicitly because the zero byte in the last case would otherwise end
    // the string early. Only the first byte changes, from 7 to 4, even when it is the whole
    // message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("\x07\x01\x02\x03", 4), std::string("\x04\x01\x02\x03", 4)},
        {std::string("\x07", 1), std::string("\x04", 1)},
        {std::string("\x07\x00\xff", 3), std::string("\x04\x00\xff", 3)},
    };
    for (const auto& [sent, back] : cases) {
        ASSERT_TRUE(viewer->send_binary(sent));
        // A plain read instead of read_until: the echo has to be the very next message.
        const auto reply = viewer->read();
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->text);
        EXPECT_EQ(reply->bytes, back);
    }
}

TEST_F(ViewerInputTest, PingsAreAnsweredAndReportTheRoundTrip) {
    struct Case {
        const char* ping;
        const char* pong;
        float rtt_after;
    };
    // The rows run in order on one session, so each starts from the round trip left by the one
    // before: 17 stays when rtt_ms is missing, -5 is stored as 0, 20000 as 9999, and the string
    // "12" leaves 9999 alone. The value of t returns with its own type and with object keys
    // sorted; the last row is the largest 64-bit unsigned number, which a double could not hold
    // exactly.
    const Case cases[] = {
        {R"({"type":"ping","t":123.5,"rtt_ms":17})", R"({"t":123.5,"type":"pong"})", 17},
        {R"({"type":"ping"})", R"({"t":0,"type":"pong"})", 17},  // unchanged
        {R"({"type":"ping","rtt_ms":-5})", R"({"t":0,"type":"pong"})", 0},
        {R"({"type":"ping","rtt_ms":20000})", R"({"t":0,"type":"pong"})", 9999},
        {R"({"type":"ping","rtt_ms":"12","t":null})", R"({"t":null,"type":"pong"})", 9999},
        {R"({"type":"ping","rtt_ms":1e300,"t":[1,"a"]})", R"({"t":[1,"a"],"type":"pong"})", 9999},
        {R"({"rtt_ms":2.5,"t":{"z":1,"a":{"y":2,"b":3}},"type":"ping"})",
         R"({"t":{"a":{"b":3,"y":2},"z":1},"type":"pong"})", 2.5},
        {R"({"type":"ping","t":18446744073709551615})",
         R"({"t":18446744073709551615,"type":"pong"})", 2.5},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(viewer->send_text(c.ping));
        const auto pong = viewer->read();
        ASSERT_TRUE(pong) << c.ping;
        EXPECT_TRUE(pong->text);
        EXPECT_EQ(pong->bytes, c.pong);
        // There is no settle() before this look, so the test relies on the round trip being stored
        // before the pong goes out.
        EXPECT_EQ(engine->ws_peer_rtt->copy().at(id), c.rtt_after) << c.ping;
    }
}

TEST_F(ViewerInputTest, PadStatesAsTextAndAsBinaryReachTheVirtualPads) {
    // Nine values do not read; ten do.
    ASSERT_TRUE(viewer->send_text(R"({"type":"gamepad","state":[0,0,0,1,0,0,0,0,0]})"));
    // Waiting matters most before a check that nothing happened: without it, an empty slot could
    // just mean that the message was not handled yet.
    settle();
    EXPECT_EQ(slot_of(0), std::nullopt);
    ASSERT_TRUE(viewer->send_text(R"({"type":"gamepad","state":[0,0,0,1,0,0,0,0,0,0]})"));
    settle();
    EXPECT_TRUE(slot_of(0));

    // Kind 4: a record one byte short is ignored; a whole one with pad 7 is pad 3.
    gamepads::UniversalGamepadState pad;
    pad.slot = 7;
    pad.buttons = gamepads::button::south;
    const auto wire = gamepads::encode_pad_wire(pad);
    std::vector<uint8_t> message{protocol::kWsPadState};
    message.insert(message.end(), wire.begin(), wire.end());
    // The full message is 19 bytes, the kind byte and an 18-byte record, so the first 18 leave the
    // record one byte short.
    ASSERT_TRUE(viewer->send_binary(std::span(message).first(18)));
    settle();
    EXPECT_EQ(slot_of(3), std::nullopt);
    ASSERT_TRUE(viewer->send_binary(message));
    settle();
    EXPECT_TRUE(slot_of(3));
    EXPECT_EQ(slot_of(7), std::nullopt);

    // Without the gamepad right the engine drops them.
    engine->set_peer_permissions(id, {false, true, true});
    // Pad 1 has not been used so far in this test, so a slot found for it could only come from the
    // refused message.
    pad.slot = 1;
    const auto second = gamepads::encode_pad_wire(pad);
    std::vector<uint8_t> refused{protocol::kWsPadState};
    refused.insert(refused.end(), second.begin(), second.end());
    ASSERT_TRUE(viewer->send_binary(refused));
    settle();
    EXPECT_EQ(slot_of(1), std::nullopt);
}

TEST_F(ViewerInputTest, MouseAndKeyboardEventsAsTextAndAsBinary) {
    // Throws away what was recorded up to now, so that the count further down covers only the
    // events sent here.
    injector->take();
    ASSERT_TRUE(
        viewer->send_text(R"({"type":"mouse_kb","event":{"MouseMoveRel":{"dx":5,"dy":-3}}})"));
    // The binary form is the kind byte followed directly by the JSON that the text form carries
    // under "event".
    const std::string binary = std::string(1, char(protocol::kWsInputEvent)) +
                               R"({"MouseWheel":{"delta_y":120,"delta_x":0}})";
    ASSERT_TRUE(viewer->send_binary(binary));
    // Events that do not read: a bare variant name, two variants, a missing field.
    for (const char* bad :
         {R"({"type":"mouse_kb","event":"MouseMoveRel"})",
          R"({"type":"mouse_kb","event":{"MouseMoveRel":{"dx":1,"dy":1},"Key":{}}})",
          R"({"type":"mouse_kb","event":{"MouseMoveRel":{"dx":1}}})", R"({"type":"mouse_kb"})"}) {
        ASSERT_TRUE(viewer->send_text(bad));
    }
    ASSERT_TRUE(viewer->send_binary(std::string(1, char(protocol::kWsInputEvent)) + "{"));
    settle();
    // One batch for each of the two good events and none for the five bad ones. Taking them also
    // empties the record for the check that follows.
    EXPECT_EQ(injector->take().size(), 2u);

    // Without the mouse right the engine drops mouse events.
    engine->set_peer_permissions(id, {true, true, false});
    // The same event was accepted above, so only the changed rights can explain an empty record.
    ASSERT_TRUE(
        viewer->send_text(R"({"type":"mouse_kb","event":{"MouseMoveRel":{"dx":5,"dy":-3}}})"));
    settle();
    EXPECT_TRUE(injector->take().empty());
}

TEST_F(ViewerInputTest, KeyframeRequestsAsTextAndAsKindNine) {
    for (const std::string& request :
         {std::string(R"({"type":"pli"})"), std::string("\x09\x01", 2)}) {
        // The first round leaves the flag set, so without this reset the second would pass even if
        // its request were ignored.
        engine->keyframe_requested->store(false);
        if (request[0] == '{') {
            ASSERT_TRUE(viewer->send_text(request));
        } else {
            ASSERT_TRUE(viewer->send_binary(request));
        }
        settle();
        EXPECT_TRUE(engine->keyframe_requested->load()) << request;
    }
}

TEST_F(ViewerInputTest, LiveSettingsNeedTheKeyboardOrTheMouseRight) {
    // The test holds the receiving end in place of the video thread, so it can see exactly what is
    // handed on.
    auto [tx, rx] = make_bounded_channel<protocol::LiveConfigUpdate>(32);
    engine->live_config_tx.set(tx);
    const char* update = R"({"type":"live_config","config":{"bitrate_kbps":500,"target_fps":240}})";

    engine->set_peer_permissions(id, {true, false, false});
    ASSERT_TRUE(viewer->send_text(update));
    settle();
    EXPECT_EQ(engine->config->copy().bitrate_kbps, 25000u);
    // The timeout status means that nothing was waiting in the channel.
    EXPECT_EQ(rx.try_recv().status, RecvStatus::timeout);

    for (const host::PeerPermissions rights :
         {host::PeerPermissions{false, true, false}, host::PeerPermissions{false, false, true}}) {
        // Puts the bitrate back, since the 2000 stored by the first round would otherwise satisfy
        // the check in the second.
        engine->config->with([](host::HostConfig& c) { c.bitrate_kbps = 25000; });
        engine->set_peer_permissions(id, rights);
        ASSERT_TRUE(viewer->send_text(update));
        settle();
        // Stored clamped; handed on to the video thread as sent.
        EXPECT_EQ(engine->config->copy().bitrate_kbps, 2000u);
        EXPECT_EQ(engine->config->copy().target_fps, 144u);
        auto sent = rx.try_recv();
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->bitrate_kbps, 500u);
        EXPECT_EQ(sent->target_fps, 240u);
    }
    // A config that does not read, or none, changes nothing.
    for (const char* bad : {R"({"type":"live_config"})", R"({"type":"live_config","config":null})",
                            R"({"type":"live_config","config":{"codec":300}})"}) {
        // The loop above ended with the mouse right granted, so these are turned down for their
        // content and not for a lack of rights.
        ASSERT_TRUE(viewer->send_text(bad));
    }
    settle();
    EXPECT_EQ(rx.try_recv().status, RecvStatus::timeout);
    // Takes the sender out of the engine before the receiving end goes out of scope with this
    // test.
    engine->live_config_tx.set(std::nullopt);
}

TEST_F(ViewerInputTest, VideoModeOnlyPausesOnFalse) {
    struct Case {
        const char* message;
        uint32_t media_viewers;
    };
    // The rows build on each other: the count goes 1, 0, 0, 1, 0, 1, 1. The string "no" and a
    // missing field both count as enabled, so they resume a paused viewer.
    const Case cases[] = {
        {R"({"type":"ws_video_mode","enabled":false})", 0},
        {R"({"type":"ws_video_mode","enabled":false})", 0},  // counted once
        {R"({"type":"ws_video_mode","enabled":"no"})", 1},
        {R"({"type":"ws_video_mode","enabled":false})", 0},
        {R"({"type":"ws_video_mode"})", 1},
        {R"({"type":"ws_video_mode","enabled":true})", 1},
    };
    for (const Case& c : cases) {
        engine->keyframe_requested->store(false);
        // Has to be read before the message is sent, because the message changes it. A keyframe is
        // expected just for a step from 0 to 1; the last row goes from 1 to 1 and must leave the
        // flag clear.
        const uint32_t before = engine->ws_media_viewers->load();
        ASSERT_TRUE(viewer->send_text(c.message));
        settle();
        EXPECT_EQ(engine->ws_media_viewers->load(), c.media_viewers) << c.message;
        // A resume asks for a keyframe.
        EXPECT_EQ(engine->keyframe_requested->load(), before == 0 && c.media_viewers == 1)
            << c.message;
    }
}

TEST_F(ViewerInputTest, PeerToPeerOffersAreAnsweredWithTheHostsCandidates) {
    engine->config->with([](host::HostConfig& c) { c.udp_port = 9800; });
    struct Case {
        const char* offer;
        bool loopback_first;
    };
    const Case cases[] = {
        {R"({"type":"p2p_offer"})", false},
        {R"({"type":"p2p_offer","candidates":"127.0.0.1:1"})", false},
        {R"({"type":"p2p_offer","candidates":["127.0.0.1:4000"]})", true},
        {R"({"type":"p2p_offer","candidates":[" 127.0.0.9:4000\t"]})", true},
        {R"({"type":"p2p_offer","candidates":["[::1]:4000"]})", true},
        {R"({"type":"p2p_offer","candidates":[5,"localhost:4000","127.0.0.1","[::2]:1"]})", false},
        // Only the first eight elements count.
        {R"({"type":"p2p_offer","candidates":["10.0.0.1:1","10.0.0.2:1","10.0.0.3:1",
            "10.0.0.4:1","10.0.0.5:1","10.0.0.6:1","10.0.0.7:1","10.0.0.8:1","127.0.0.1:1"]})",
         false},
    };
    // The host's own candidates are this machine's addresses.
    const auto texts = [&](bool loopback) {
        std::vector<std::string> out;
        for (const auto& a : engine->gather_host_p2p_candidates(loopback))
            out.push_back(a.to_string());
        return out;
    };
    // Pins down what the true rows expect: loopback comes first, with the port set above.
    ASSERT_EQ(texts(true).front(), "127.0.0.1:9800");
    for (const Case& c : cases) {
        ASSERT_TRUE(viewer->send_text(c.offer));
        const auto answer = viewer->read();
        ASSERT_TRUE(answer) << c.offer;
        // nlohmann::json sorts object keys, so dump() gives one fixed text whatever the order
        // written here, and the answer can be compared as a string.
        nlohmann::json expected = {{"type", "p2p_answer"},
                                   {"candidates", texts(c.loopback_first)},
                                   {"peer_id", id},
                                   {"udp_port", 9800}};
        EXPECT_EQ(answer->bytes, expected.dump()) << c.offer;
    }
}

TEST_F(ViewerInputTest, WhatCannotBeReadIsIgnoredAndTheSessionGoesOn) {
    for (const std::string& text :
         {std::string("not json"), std::string("[1,2]"), std::string(R"({"type":7})"),
          std::string(R"({"type":"PING"})"), std::string(R"({"kind":"ping"})"),
          std::string(R"({"type":"clipboard","text":5})"),
          std::string(R"({"type":"ping","type":"pli"})")}) {
        ASSERT_TRUE(viewer->send_text(text));
    }
    // The empty message does not even have a kind byte, so the session must cope before it looks
    // at one.
    for (const std::string& binary : {std::string(), std::string("\x06", 1), std::string("\x08", 1),
                                      std::string("\x01\x02", 2), std::string("\xff", 1)}) {
        ASSERT_TRUE(viewer->send_binary(binary));
    }
    // A pong after all of these shows that the session still reads and answers, and the count of
    // one that it is still registered.
    settle();
    EXPECT_EQ(engine->ws_clients->load(), 1u);
}

}  // namespace
}  // namespace vh::web_server::test
