// What a /ws/stream viewer receives: synthetic frames, sound, rumble, cursor
// shapes and control messages published into the real engine's broadcasts,
// as the session threads would publish them.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "protocol/byte_order.hpp"
#include "protocol/ws_media.hpp"
#include "viewer_fixture.hpp"
#include "web/ws_stream_messages.hpp"
#include "web/ws_stream_sender.hpp"

namespace vh::web_server::test {
namespace {

host::VideoFramePtr frame(uint32_t id, bool key, std::size_t size = 64) {
    auto f = std::make_shared<protocol::EncodedVideoFrame>();
    f->frame_id = id;
    f->is_keyframe = key;
    f->width = 1920;
    f->height = 1080;
    f->codec = protocol::kCodecH264;
    f->timestamp_us = 0x0102030405060708ull + id;
    f->data.resize(size);
    for (std::size_t i = 0; i < size; ++i) f->data[i] = static_cast<uint8_t>(i * 7 + id);
    return f;
}

host::AudioPacketPtr audio(uint8_t tag) {
    return std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>(24, tag));
}

uint32_t frame_id_of(const WsMessage& m) {
    return protocol::load_u32(reinterpret_cast<const uint8_t*>(m.bytes.data()) + 7);
}

bool is_video(const WsMessage& m) {
    return !m.text && m.kind() == protocol::kWsVideoFrame;
}
bool is_audio(const WsMessage& m) {
    return !m.text && m.kind() == protocol::kWsAudioPacket;
}

class ViewerSenderTest : public ViewerServerTest {
  protected:
    void SetUp() override {
        ViewerServerTest::SetUp();
        viewer = join();
        ASSERT_TRUE(viewer);
        id = peer_id_of(*viewer);
    }
    // Until every session has taken what was published.
    void taken() {
        ASSERT_TRUE(eventually([&] {
            return engine->video_tx.untaken() == 0 && engine->audio_tx.untaken() == 0 &&
                   engine->peer_control_tx.untaken() == 0 && engine->rumble_tx.untaken() == 0;
        }));
    }
    // A cursor shape as the marker that everything published before it, on
    // any source, has been handled (cursor shapes come before media).
    std::vector<WsMessage> until_marker(WsTestClient& client) {
        taken();
        auto marker = std::make_shared<host::CursorShapePacket>();
        marker->hot_x = 77;
        engine->cursor_tx.send(marker);
        const auto bytes = marker->to_ws_bytes();
        const std::string wanted(bytes.begin(), bytes.end());
        std::vector<WsMessage> before;
        EXPECT_TRUE(
            client.read_until([&](const WsMessage& m) { return m.bytes == wanted; }, &before));
        return before;
    }

    std::unique_ptr<WsTestClient> viewer;
    uint64_t id = 0;
};

TEST_F(ViewerSenderTest, VideoStartsAtAKeyframeWithAByteExactMessage) {
    const auto key = frame(3, true, 5000);
    engine->video_tx.send(frame(1, false));
    engine->video_tx.send(frame(2, false));
    engine->video_tx.send(key);
    engine->video_tx.send(frame(4, false));
    const auto first = viewer->read_until(is_video);
    ASSERT_TRUE(first);
    const auto expected = protocol::write_ws_video_frame(*key);
    EXPECT_EQ(first->bytes, std::string(expected.begin(), expected.end()));
    const auto header = ws_video_header(*key);
    EXPECT_EQ(first->bytes.substr(0, 19), std::string(header.begin(), header.end()));
    const auto next = viewer->read_until(is_video);
    ASSERT_TRUE(next);
    EXPECT_EQ(frame_id_of(*next), 4u);  // once started, every frame
}

TEST_F(ViewerSenderTest, APauseHoldsBackVideoAndSoundOnlyAndTheResumeWaitsForAKeyframe) {
    engine->video_tx.send(frame(1, true));
    ASSERT_TRUE(viewer->read_until(is_video));

    ASSERT_TRUE(viewer->send_text(R"({"type":"ws_video_mode","enabled":false})"));
    ASSERT_TRUE(eventually([&] { return engine->ws_media_viewers->load() == 0; }));
    engine->video_tx.send(frame(2, false));
    engine->video_tx.send(frame(3, true));
    engine->audio_tx.send(audio(1));
    engine->peer_control_tx.send(host::PeerControlPermissions{id, true, false, true});
    engine->rumble_tx.send(host::WsTargetedRumble{std::nullopt, 1, 200, 100});
    const auto paused = until_marker(*viewer);
    ASSERT_EQ(paused.size(), 2u);
    EXPECT_EQ(paused[0].bytes,
              R"({"gamepad":true,"keyboard":false,"mouse":true,"type":"permissions"})");
    EXPECT_EQ(paused[1].bytes, std::string("\x03\x01\xc8\x64", 4));

    ASSERT_TRUE(viewer->send_text(R"({"type":"ws_video_mode","enabled":true})"));
    ASSERT_TRUE(eventually([&] { return engine->ws_media_viewers->load() == 1; }));
    engine->video_tx.send(frame(4, false));
    engine->video_tx.send(frame(5, true));
    engine->audio_tx.send(audio(2));
    const auto resumed = until_marker(*viewer);
    std::vector<uint32_t> video_ids;
    std::vector<std::string> sounds;
    for (const auto& m : resumed) {
        if (is_video(m)) video_ids.push_back(frame_id_of(m));
        if (is_audio(m)) sounds.push_back(m.bytes);
    }
    EXPECT_EQ(video_ids, std::vector<uint32_t>{5});
    const std::string expected_sound = std::string(1, '\x02') + std::string(24, '\x02');
    EXPECT_EQ(sounds, std::vector<std::string>{expected_sound});
}

TEST_F(ViewerSenderTest, MessagesForOtherPeersAreNotSent) {
    auto other = join();
    ASSERT_TRUE(other);
    const uint64_t other_id = peer_id_of(*other);
    engine->set_peer_permissions(other_id, {false, false, false});
    engine->rumble_tx.send(host::WsTargetedRumble{other_id, 0, 1, 2});
    engine->rumble_tx.send(host::WsTargetedRumble{id, 0, 3, 4});
    engine->rumble_tx.send(host::WsTargetedRumble{std::nullopt, 2, 5, 6});
    engine->kick_peer(other_id);
    engine->peer_control_tx.send(host::PeerControlPermissions{std::nullopt, true, true, false});
    const auto got = until_marker(*viewer);
    // Rumble and control are separate sources: the order between them is the sender's.
    std::multiset<std::string> bytes;
    for (const auto& m : got) bytes.insert(m.bytes);
    EXPECT_EQ(bytes, (std::multiset<std::string>{
                         R"({"gamepad":true,"keyboard":true,"mouse":false,"type":"permissions"})",
                         std::string("\x03\x00\x03\x04", 4), std::string("\x03\x02\x05\x06", 4)}));
}

TEST_F(ViewerSenderTest, AKickEndsTheSessionWithItsTextLast) {
    auto other = join();
    ASSERT_TRUE(other);
    ASSERT_EQ(engine->ws_clients->load(), 2u);
    engine->kick_peer(id);
    const auto last = viewer->read_until([](const WsMessage& m) { return m.text; });
    ASSERT_TRUE(last);
    EXPECT_EQ(last->bytes, kick_text());
    EXPECT_EQ(last->bytes.size(), 82u);
    EXPECT_TRUE(viewer->ends_without_message());
    EXPECT_TRUE(eventually([&] { return engine->ws_clients->load() == 1; }));
    EXPECT_EQ(engine->peer_permissions->copy().count(id), 0u);
    EXPECT_EQ(engine->ws_peer_rtt->copy().count(id), 0u);
    // The other viewer heard nothing of it.
    EXPECT_TRUE(until_marker(*other).empty());
}

// A session hears of its kick on the control broadcast, which holds 32
// messages: a session further behind misses the oldest, and a session that
// has not subscribed yet hears nothing. Either way its kick still ends it,
// the kick text last, within a bounded wait.
TEST_F(ViewerSenderTest, AKickEndsTheSessionThatMissedItsMessage) {
    struct Row {
        const char* name;
        // The viewer, kicked in the row's way.
        std::function<std::unique_ptr<WsTestClient>()> kicked_viewer;
    };
    const Row rows[] = {
        {"its sender stuck writing video while 40 other kicks follow its own",
         [&]() -> std::unique_ptr<WsTestClient> {
             engine->video_tx.send(frame(1, true));
             if (!viewer->read_until(is_video)) return nullptr;
             // 100 frames of 512 KiB while the viewer reads nothing: once the
             // sender stops taking them, it is stuck in a write.
             for (uint32_t i = 2; i < 102; ++i) engine->video_tx.send(frame(i, false, 512 * 1024));
             std::size_t untaken = 0;
             const bool stuck = eventually([&] {
                 const std::size_t before = untaken;
                 untaken = engine->video_tx.untaken();
                 std::this_thread::sleep_for(100ms);
                 return untaken > 0 && untaken == before && engine->video_tx.untaken() == untaken;
             });
             EXPECT_TRUE(stuck) << "the sender kept taking frames";
             engine->kick_peer(id);
             for (uint64_t other = 1; other <= 40; ++other) engine->kick_peer(id + 1000 + other);
             return std::move(viewer);
         }},
        {"kicked after taking its id, before its control subscription",
         [&]() -> std::unique_ptr<WsTestClient> {
             const uint64_t next = engine->next_peer_id->load();
             auto probe = engine->peer_control_tx.subscribe();
             std::unique_ptr<WsTestClient> client;
             std::thread kicker;
             // The session stores its peer's rights right after taking its id
             // and subscribes later: holding the table's lock holds it there.
             engine->peer_permissions->with([&](auto&) {
                 client = connect("/ws/stream");
                 if (!client || !eventually([&] { return engine->next_peer_id->load() > next; }))
                     return;
                 kicker = std::thread([&] { engine->kick_peer(next); });
                 // Until the kick is on the broadcast (its departure then waits for the lock).
                 EXPECT_TRUE(eventually([&] { return probe.try_recv().received(); }));
             });
             if (kicker.joinable()) kicker.join();
             return client;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto kicked = row.kicked_viewer();
        ASSERT_TRUE(kicked);
        const auto last = kicked->read_until(
            [](const WsMessage& m) { return m.text && m.bytes == kick_text(); }, nullptr, 5s);
        EXPECT_TRUE(last) << "no kick text within 5 s";
        EXPECT_TRUE(kicked->ends_without_message());
        EXPECT_TRUE(eventually([&] {
            return engine->ws_clients->load() == 0 && engine->web_sessions->copy().empty();
        }));
    }
}

// A kicked viewer that reads nothing never hears of its kick (its sender is
// stuck in a write), but what it sends after the kick is not applied, and its
// first message ends the session.
TEST_F(ViewerSenderTest, AKickedViewerThatReadsNothingSendsNoInput) {
    engine->video_tx.send(frame(1, true));
    ASSERT_TRUE(viewer->read_until(is_video));
    for (uint32_t i = 2; i < 102; ++i) engine->video_tx.send(frame(i, false, 512 * 1024));
    std::size_t untaken = 0;
    ASSERT_TRUE(eventually([&] {
        const std::size_t before = untaken;
        untaken = engine->video_tx.untaken();
        std::this_thread::sleep_for(100ms);
        return untaken > 0 && untaken == before && engine->video_tx.untaken() == untaken;
    })) << "the sender kept taking frames";
    injector->take();
    engine->kick_peer(id);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            viewer->send_text(R"({"type":"mouse_kb","event":{"MouseMoveRel":{"dx":5,"dy":-3}}})"));
    EXPECT_TRUE(eventually(
        [&] { return engine->ws_clients->load() == 0 && engine->web_sessions->copy().empty(); }));
    EXPECT_TRUE(injector->take().empty());
    EXPECT_EQ(engine->peer_permissions->copy().count(id), 0u);
}

TEST_F(ViewerSenderTest, ClipboardTextGoesToOthersWithTheSyncAndTheKeyboardRight) {
    engine->peer_control_tx.send(host::PeerControlClipboard{"own", id});
    engine->peer_control_tx.send(host::PeerControlClipboard{"host", 0});
    engine->peer_control_tx.send(host::PeerControlClipboard{"other \"peer\"", id + 50});
    auto got = until_marker(*viewer);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, R"({"text":"host","type":"clipboard"})");
    EXPECT_EQ(got[1].bytes, R"({"text":"other \"peer\"","type":"clipboard"})");

    engine->config->with([](host::HostConfig& c) { c.allow_clipboard_sync = false; });
    engine->peer_control_tx.send(host::PeerControlClipboard{"host", 0});
    EXPECT_TRUE(until_marker(*viewer).empty());

    engine->config->with([](host::HostConfig& c) { c.allow_clipboard_sync = true; });
    engine->peer_permissions->with([&](auto& map) { map[id].keyboard = false; });
    engine->peer_control_tx.send(host::PeerControlClipboard{"host", 0});
    EXPECT_TRUE(until_marker(*viewer).empty());
}

TEST_F(ViewerSenderTest, RepliesAndControlComeBeforeMediaAndVideoBeforeSound) {
    engine->video_tx.send(frame(1, true));
    ASSERT_TRUE(viewer->read_until(is_video));
    // 100 frames of 512 KiB while the viewer reads nothing: the sender is
    // stuck in a write when the rest arrives, and then finds it all ready.
    for (uint32_t i = 2; i < 102; ++i) engine->video_tx.send(frame(i, false, 512 * 1024));
    // The pong is queued once the reported round trip is stored.
    ASSERT_TRUE(viewer->send_text(R"({"type":"ping","t":1,"rtt_ms":42})"));
    ASSERT_TRUE(eventually([&] { return engine->ws_peer_rtt->copy().at(id) == 42.0f; }));
    engine->audio_tx.send(audio(4));
    engine->cursor_tx.send(std::make_shared<host::CursorShapePacket>());
    engine->rumble_tx.send(host::WsTargetedRumble{std::nullopt, 0, 9, 9});
    engine->peer_control_tx.send(host::PeerControlPermissions{std::nullopt, true, true, true});
    std::vector<std::string> order;
    uint32_t frames = 0;
    while (order.size() < 5) {
        const auto m = viewer->read(30s);
        ASSERT_TRUE(m);
        if (is_video(*m)) {
            ++frames;
            continue;
        }
        order.push_back(m->text ? m->bytes.substr(m->bytes.rfind("type"))
                                : std::to_string(m->kind()));
        // Sound waits for every frame ahead of it.
        if (is_audio(*m)) {
            EXPECT_EQ(frames, 100u);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{R"(type":"pong"})", R"(type":"permissions"})", "3",
                                               "5", "2"}));
}

// A viewer that stops reading while large frames keep coming falls behind
// the broadcast's 128 frames: it is told nothing, but the host is asked for a
// keyframe, video waits for one, and a second lag soon after lowers the bitrate.
TEST_F(ViewerSenderTest, ALaggingViewerGetsAKeyframeNextAndALowerBitrate) {
    auto [tx, rx] = make_bounded_channel<protocol::LiveConfigUpdate>(32);
    engine->live_config_tx.set(tx);
    engine->video_tx.send(frame(1, true));
    ASSERT_TRUE(viewer->read_until(is_video));

    uint32_t next_id = 2;
    const auto fall_behind = [&] {
        engine->keyframe_requested->store(false);
        // 200 frames of 512 KiB: far more than the socket buffers hold.
        for (int i = 0; i < 200; ++i) engine->video_tx.send(frame(next_id++, false, 512 * 1024));
    };
    fall_behind();
    const uint32_t after_lag = next_id;
    engine->video_tx.send(frame(next_id++, false));
    engine->video_tx.send(frame(next_id++, true));
    const auto first_after = viewer->read_until(
        [&](const WsMessage& m) { return is_video(m) && frame_id_of(m) >= after_lag; }, nullptr,
        30s);
    ASSERT_TRUE(first_after);
    EXPECT_EQ(frame_id_of(*first_after), after_lag + 1)
        << "the first frame after a lag is a keyframe";
    EXPECT_TRUE(engine->keyframe_requested->load());
    EXPECT_EQ(rx.try_recv().status, RecvStatus::timeout) << "one lag only records its time";

    // The engine's clock stands still: the second lag is within 3 s.
    fall_behind();
    const uint32_t second_lag = next_id;
    engine->video_tx.send(frame(next_id++, true));
    ASSERT_TRUE(viewer->read_until(
        [&](const WsMessage& m) { return is_video(m) && frame_id_of(m) >= second_lag; }, nullptr,
        30s));
    auto lowered = rx.try_recv();
    ASSERT_TRUE(lowered);
    EXPECT_EQ(lowered->bitrate_kbps, 18750u);  // 25000 by a quarter
    EXPECT_TRUE(lowered->request_keyframe);
    EXPECT_EQ(lowered->target_fps, std::nullopt);
    engine->live_config_tx.set(std::nullopt);
}

TEST_F(ViewerSenderTest, SixQuietSecondsRaiseTheBitrateThroughTheVideoThreadsChannel) {
    // A fresh session starts from the bitrate the video thread reports.
    viewer->close();
    ASSERT_TRUE(eventually([&] { return engine->ws_clients->load() == 0; }));
    engine->telemetry->with([](host::HostTelemetry& t) { t.bitrate_kbps = 10000; });
    auto [tx, rx] = make_bounded_channel<protocol::LiveConfigUpdate>(32);
    engine->live_config_tx.set(tx);
    viewer = join();
    ASSERT_TRUE(viewer);

    engine->video_tx.send(frame(1, true));
    ASSERT_TRUE(viewer->read_until(is_video));
    advance(std::chrono::milliseconds(5900));
    engine->video_tx.send(frame(2, false));
    ASSERT_TRUE(viewer->read_until(is_video));
    EXPECT_EQ(rx.try_recv().status, RecvStatus::timeout);
    advance(std::chrono::milliseconds(100));
    engine->video_tx.send(frame(3, false));
    ASSERT_TRUE(viewer->read_until(is_video));
    ASSERT_TRUE(eventually([&] { return rx.size() == 1; }));
    auto raised = rx.try_recv();
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->bitrate_kbps, 11500u);
    EXPECT_FALSE(raised->request_keyframe);
    engine->live_config_tx.set(std::nullopt);
}

}  // namespace
}  // namespace vh::web_server::test
