// The video thread end to end on a private Xvfb showing moving content: a
// loopback UDP peer in the engine's peer table receives sealed packets that the
// project's own assembler and H.264 decoder turn back into the screen's
// picture; WebSocket viewers, live settings, keyframe requests, the resend
// cache and the thread's own endings are checked on the running thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/video_host.hpp"
#include "media/codec_fake_encoder.hpp"
#include "media/codec_h264_decoder.hpp"
#include "media/codec_jpeg.hpp"
#include "media/codec_nv12.hpp"
#include "private_display.hpp"
#include "protocol/frame_assembler.hpp"
#include "protocol/packet.hpp"
#include "video_test_peer.hpp"

// Last: Xlib's macros (Status, CursorShape, ...) would clash with our names.
#include <X11/Xlib.h>
#undef Status

namespace vh::host {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The screen: a moving white box on black in the top quarter (so the
// capturer sees changes), four flat panels of known colour below it.
struct Panel {
    // Positions and sizes are in pixels of the full 1920 x 1080 screen. The checks scale a panel's
    // centre to the size of the picture they look at.
    int x, y, w, h;
    uint8_t r, g, b;
};
// The panels tile the area below y = 270 without gaps: two columns of 960 and two rows of 405, so
// the lower row starts at 675 and ends at 1080. The moving box never enters them, so what they
// should look like does not depend on when a frame was taken.
constexpr Panel kPanels[] = {{0, 270, 960, 405, 230, 230, 230},
                             {960, 270, 960, 405, 30, 30, 30},
                             {0, 675, 960, 405, 0, 200, 0},
                             {960, 675, 960, 405, 255, 0, 255}};

// Packs the channels as 0xRRGGBB, which needs a true-colour visual with that layout. The green
// panel (0, 200, 0) becomes 0x00c800.
unsigned long pixel(uint8_t r, uint8_t g, uint8_t b) {
    return (static_cast<unsigned long>(r) << 16) | (static_cast<unsigned long>(g) << 8) | b;
}

// The display connection is used by one thread at a time. start() does its drawing before it
// creates the mover, and the destructor joins the mover before it frees anything. Drawing from
// another method while the mover runs would break this.
class MovingScreen {
  public:
    bool start() {
        display_ = XOpenDisplay(testing::private_display().c_str());
        if (!display_) return false;
        Window root = DefaultRootWindow(display_);
        gc_ = XCreateGC(display_, root, 0, nullptr);
        XSetForeground(display_, gc_, 0);
        XFillRectangle(display_, root, gc_, 0, 0, 1920, 270);
        for (const Panel& p : kPanels) {
            XSetForeground(display_, gc_, pixel(p.r, p.g, p.b));
            XFillRectangle(display_, root, gc_, p.x, p.y, p.w, p.h);
        }
        // Waits until the server has drawn the panels, so a capturer created after start() returns
        // finds them on the screen.
        XSync(display_, False);
        // Each step blackens the old box, moves it by 24 and paints it again. The remainder keeps
        // x below 1700, so the right edge stays below 1900, and the rows 20 to 219 stay inside the
        // black strip.
        mover_ = std::thread([this, root] {
            int x = 0;
            while (!quit_.load()) {
                XSetForeground(display_, gc_, 0);
                XFillRectangle(display_, root, gc_, x, 20, 200, 200);
                x = (x + 24) % 1700;
                XSetForeground(display_, gc_, 0xffffff);
                XFillRectangle(display_, root, gc_, x, 20, 200, 200);
                XSync(display_, False);
                std::this_thread::sleep_for(milliseconds(10));
            }
        });
        return true;
    }
    ~MovingScreen() {
        // The mover must be gone before the graphics context and the connection it draws with are
        // released. After a failed start() there is no thread and no display, and both checks skip
        // the work.
        quit_.store(true);
        if (mover_.joinable()) mover_.join();
        if (display_) {
            XFreeGC(display_, gc_);
            XCloseDisplay(display_);
        }
    }

  private:
    Display* display_ = nullptr;
    GC gc_{};
    std::thread mover_;
    std::atomic<bool> quit_{false};
};

// Mean of a 16 x 16 block of the luma plane around (x, y).
int luma_at(const std::vector<uint8_t>& nv12, uint32_t width, uint32_t x, uint32_t y) {
    // The plane is read with `width` as its row length, so rows must be packed without padding.
    // The centre must lie at least 8 pixels from the edges, as the unsigned y - 8 and x - 8 would
    // wrap otherwise. The mean over 256 samples evens out coding noise.
    int sum = 0;
    for (uint32_t dy = 0; dy < 16; ++dy)
        for (uint32_t dx = 0; dx < 16; ++dx) sum += nv12[(y - 8 + dy) * width + (x - 8 + dx)];
    return sum / 256;
}

// Every panel's luma within 10 of what BT.709 gives for its colour.
void expect_panels_in_nv12(const std::vector<uint8_t>& nv12, uint32_t width, uint32_t height) {
    // A failed ASSERT leaves this helper only, not the calling test. It is here to keep luma_at()
    // from reading past a short buffer.
    ASSERT_GE(nv12.size(), size_t(width) * height);
    for (const Panel& p : kPanels) {
        // The screen is scaled to the encoded size (1920 x 1080 to width x height).
        const uint32_t x = (p.x + p.w / 2) * width / 1920;
        // For the first panel and a 960 x 540 picture the centre (480, 472) maps to (240, 236).
        const uint32_t y = (p.y + p.h / 2) * height / 1080;
        EXPECT_NEAR(luma_at(nv12, width, x, y), codec::bt709_luma(p.r, p.g, p.b), 10)
            << "panel at " << p.x << "," << p.y;
    }
}

void expect_panels_in_bgra(const codec::DecodedJpeg& image) {
    for (const Panel& p : kPanels) {
        const uint32_t x = (p.x + p.w / 2) * image.width / 1920;
        const uint32_t y = (p.y + p.h / 2) * image.height / 1080;
        // Pixels are four bytes with blue first, so red is at index 2. One pixel is enough because
        // the centre of a flat panel is far from any edge that would bleed into it.
        const uint8_t* px = &image.bgra[(size_t(y) * image.width + x) * 4];
        EXPECT_NEAR(px[2], p.r, 12) << "panel at " << p.x << "," << p.y;
        EXPECT_NEAR(px[1], p.g, 12) << "panel at " << p.x << "," << p.y;
        EXPECT_NEAR(px[0], p.b, 12) << "panel at " << p.x << "," << p.y;
    }
}

// Gives the engine fixed answers in place of lookups on the machine, so results do not depend on
// its network, cursor or installed programs. The pad pool reports a failure, which the video tests
// must be able to live with.
HostEngineSetup test_engine_setup() {
    HostEngineSetup setup;
    setup.list_addresses = [] { return LocalIpv4Lists{{"127.0.0.1"}, {}}; };
    setup.load_host_code = [] { return std::string("ABCD-EFGH"); };
    setup.cloudflared_found = [] { return false; };
    setup.current_cursor_shape = [] { return CursorShapePtr(); };
    setup.connect_pool =
        [](virtual_pads::RumbleSender) -> Result<std::shared_ptr<virtual_pads::VirtualPadPool>> {
        return fail("no virtual pad bus in this test");
    };
    return setup;
}

// A test changes `settings`, `hooks` or `cells` first and then calls start_thread(), which hands
// them to the video thread. After that it talks to the thread through the shared cells, the live
// channel and the reports.
class VideoHostThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VH_REQUIRE_PRIVATE_DISPLAY();
        ASSERT_TRUE(screen.start());
        engine = HostEngine::create(test_engine_setup());
        cells.emplace(video_host_cells(*engine));
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        auto bound = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
        ASSERT_TRUE(bound) << bound.error();
        host_socket = *bound;
        // Exactly half the screen in both directions, so the panel centres scale without a change
        // of aspect.
        settings.target_width = 960;
        settings.target_height = 540;
    }

    void TearDown() override { stop_thread(); }

    void start_thread() {
        auto [tx, rx] =
            make_bounded_channel<protocol::LiveConfigUpdate>(kLiveConfigChannelCapacity);
        // The receiving end moves into the thread, while the sending end stays in the fixture for
        // send_live().
        live_tx.emplace(std::move(tx));
        // Only this one hook is set here, so an encoder environment that a test put into `hooks`
        // earlier stays in place. The lock is needed because tests read the list while frames are
        // still being reported.
        hooks.on_frame_sent = [this](const VideoFrameReport& r) {
            std::lock_guard lock(reports_mutex);
            reports.push_back(r);
        };
        auto spawned =
            spawn_video_host_thread(*cells, settings, std::move(rx), host_socket, cipher, hooks);
        ASSERT_TRUE(spawned) << spawned.error();
        thread = std::move(*spawned);
    }

    void stop_thread() {
        // Makes a second call harmless: tests may stop the thread themselves and TearDown() calls
        // this again. It also covers a SetUp() that gave up before `cells` was filled, since no
        // thread exists then.
        if (!thread.joinable()) return;
        // The flag has to be set before the join, which would otherwise wait for a thread that has
        // no reason to end.
        cells->stop->store(true);
        thread.join();
    }

    void add_peer(const testing::LoopbackPeer& peer) {
        // The table is shared with the running thread, so the entry is written inside with().
        // Adding the peer before start_thread() lets it receive the session from frame 1.
        cells->udp_peers->with([&](auto& t) {
            t[peer.address] = UdpPeerState{"LAN-UDP", Clock::now(), 1, 0, {}};
        });
    }

    std::vector<VideoFrameReport> reports_copy() {
        // Callers get their own copy and can walk through it without the lock while new reports
        // are appended.
        std::lock_guard lock(reports_mutex);
        return reports;
    }
    size_t reports_count() { return reports_copy().size(); }

    template <class Pred>
    bool wait_until(Pred pred, milliseconds limit = milliseconds(20000)) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (pred()) return true;
            std::this_thread::sleep_for(milliseconds(5));
        }
        // One last look after the deadline, so a condition that came true during the final sleep
        // still counts. With a limit of zero the condition is still tested once.
        return pred();
    }

    HostTelemetry telemetry() { return cells->telemetry->copy(); }

    // try_send() does not wait, so a channel without room fails the check. That failure ends this
    // helper only, and the test goes on.
    void send_live(const protocol::LiveConfigUpdate& u) { ASSERT_TRUE(live_tx->try_send(u)); }

    // Frames the peer's assembler rebuilds, until `enough` says so.
    template <class Enough>
    std::vector<protocol::EncodedVideoFrame> receive_frames(testing::LoopbackPeer& peer,
                                                            Enough enough) {
        // The result may be shorter than wanted, because the loop also gives up after 20 seconds;
        // callers have to check the size before they use front() or back(). `enough` is first
        // asked with an empty list and must cope with that.
        std::vector<protocol::EncodedVideoFrame> got;
        const auto until = Clock::now() + seconds(20);
        while (!enough(got) && Clock::now() < until) {
            auto datagram = peer.receive();
            // An empty receive is no error: the loop goes round to look at the deadline again.
            if (!datagram) continue;
            auto opened = protocol::decode_packet(*datagram, cipher);
            EXPECT_TRUE(opened) << opened.error();
            if (!opened) continue;
            EXPECT_TRUE(opened->kind == 1 || opened->kind == 2) << int(opened->kind);
            // One packet can finish a frame and also release others that were waiting, so the
            // queue is drained before the next datagram is read. Data is kind 1 and parity is kind
            // 2; both go to the assembler.
            if (auto f = assembler.push_packet(opened->kind, opened->timestamp_us, opened->payload))
                got.push_back(std::move(*f));
            while (auto f = assembler.pop_ready()) got.push_back(std::move(*f));
        }
        return got;
    }

    MovingScreen screen;
    std::shared_ptr<HostEngine> engine;
    std::optional<VideoHostCells> cells;
    HostConfig settings;
    std::shared_ptr<platform::UdpSocket> host_socket;
    // The same cipher goes to the thread and opens the packets in receive_frames(). With different
    // ones no datagram could be read.
    protocol::SessionCipher cipher = protocol::SessionCipher::from_pin("8642");
    std::optional<Sender<protocol::LiveConfigUpdate>> live_tx;
    VideoHostHooks hooks;
    // Must be joined before the fixture is destroyed: the members below it go first, the reports
    // and their mutex among them, and destroying a joinable std::thread ends the program.
    // TearDown() sees to that.
    std::thread thread;
    std::mutex reports_mutex;
    std::vector<VideoFrameReport> reports;
    protocol::FrameAssembler assembler;
};

TEST_F(VideoHostThreadTest, AUdpPeerReceivesDecodableVideoOfTheScreen) {
    testing::LoopbackPeer peer = testing::LoopbackPeer::open();
    add_peer(peer);
    start_thread();

    const auto frames = receive_frames(peer, [](const auto& got) { return got.size() >= 12; });
    ASSERT_GE(frames.size(), 12u);
    EXPECT_EQ(frames.front().frame_id, 1u);
    EXPECT_TRUE(frames.front().is_keyframe) << "the session's first frame";
    // Ids must rise but may leave gaps, as a datagram lost on the way can cost a whole frame.
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GT(frames[i].frame_id, frames[i - 1].frame_id);

    auto decoder = codec::H264StreamDecoder::create(960, 540);
    ASSERT_TRUE(decoder) << decoder.error();
    std::vector<uint8_t> nv12;
    size_t pictures = 0;
    for (const auto& f : frames) {
        EXPECT_EQ(f.codec, protocol::kCodecH264);
        EXPECT_EQ(f.width, 960);
        EXPECT_EQ(f.height, 540);
        auto decoded = decoder->decode_annexb_into(f.data, nv12);
        ASSERT_TRUE(decoded) << "frame " << f.frame_id << ": " << decoded.error();
        // A decoder may take in a frame without giving a picture yet, which is not an error.
        // `nv12` therefore holds the latest picture, and the count below proves that there was
        // one.
        if (!*decoded) continue;
        ++pictures;
        EXPECT_EQ(**decoded, (std::pair<uint32_t, uint32_t>(960, 540)));
    }
    ASSERT_GT(pictures, 0u);
    expect_panels_in_nv12(nv12, 960, 540);

    // Telemetry can lag behind the frames already received, so the test waits for the client count
    // before it takes the snapshot.
    ASSERT_TRUE(wait_until([&] { return telemetry().udp_clients == 1; }));
    const HostTelemetry t = telemetry();
    EXPECT_TRUE(t.hosting);
    // Only the start of the name is compared, since the coder behind it depends on the machine.
    EXPECT_EQ(t.encoder_name.rfind("H.264 MFT (", 0), 0u) << t.encoder_name;
    EXPECT_EQ(t.width, 960u);
    EXPECT_EQ(t.height, 540u);
    // This test sets no bitrate, so the figure comes from the default settings.
    EXPECT_EQ(t.bitrate_kbps, 25000u);
    EXPECT_FALSE(t.capture_backend.empty());
    EXPECT_GT(t.fps, 0.0f);
    EXPECT_GT(t.frames_sent, 0u);
    // The active display keeps the size of the screen, not the encoded width of 960.
    EXPECT_EQ(cells->active_display->copy().width, 1920u);

    stop_thread();
    EXPECT_FALSE(telemetry().hosting) << "the thread's end clears it";
}

TEST_F(VideoHostThreadTest, CacheHoldsTheLastSixteenFramesInOrder) {
    // An earlier session's frame 1 must not survive: its ids start again at 1.
    cells->frame_cache->with([](auto& cache) {
        // The planted ids 1 to 3 will be used again by the new session, so only the timestamp 1
        // tells old entries from new ones.
        for (uint32_t id = 1; id <= 3; ++id) cache.push_back(CachedVideoFrame{1, id, {{0xee}}});
    });
    testing::LoopbackPeer peer = testing::LoopbackPeer::open(milliseconds(1));
    add_peer(peer);
    start_thread();
    // The look has to come early: once sixteen new frames are in, the planted ones would have been
    // pushed out in any case and a missing clear would go unnoticed.
    ASSERT_TRUE(wait_until([&] { return reports_count() >= 1; }));
    {
        const auto early = cells->frame_cache->copy();
        ASSERT_FALSE(early.empty());
        for (const auto& entry : early)
            EXPECT_NE(entry.timestamp_us, 1u) << "an earlier session's frame " << entry.frame_id;
    }
    ASSERT_TRUE(wait_until([&] { return reports_count() >= 20; }));
    // Stopping first freezes both lists, so the cache and the reports end with the same frame.
    stop_thread();
    const auto cache = cells->frame_cache->copy();
    const auto sent = reports_copy();
    ASSERT_EQ(cache.size(), kFrameCacheFrames);
    for (size_t k = 0; k < cache.size(); ++k) {
        // Lines up the ends of the two lists. With 20 reports and 16 cached frames, k = 0 looks at
        // report 4, which is frame 5.
        const VideoFrameReport& r = sent[sent.size() - cache.size() + k];
        EXPECT_EQ(cache[k].frame_id, r.frame_id);
        EXPECT_EQ(cache[k].timestamp_us, r.timestamp_us);
        // The fragments without their headers must add up to the encoded size, so no part of the
        // frame is missing and no parity is mixed in.
        size_t bytes = 0;
        for (const auto& payload : cache[k].payloads)
            bytes += payload.size() - protocol::kDataFragmentHeaderSize;
        EXPECT_EQ(bytes, r.bytes) << "frame " << r.frame_id;
    }
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].frame_id, i + 1);
}

TEST_F(VideoHostThreadTest, NobodyWatchingMeansNothingIsEncoded) {
    start_thread();
    // The screen keeps changing during this pause, so a missing audience is the only reason for
    // having no frames.
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(reports_count(), 0u);
    EXPECT_TRUE(cells->frame_cache->copy().empty());
    const HostTelemetry t = telemetry();
    EXPECT_TRUE(t.hosting) << "capturer and encoder exist";
    EXPECT_EQ(t.udp_clients, 0u);
    EXPECT_EQ(t.ws_clients, 0u);
}

TEST_F(VideoHostThreadTest, WebViewersGetFramesOnlyWhileTheirMediaRuns) {
    // Subscribes before the thread starts, so a frame published too early could not slip by
    // unseen.
    auto rx = cells->video_tx.subscribe();
    cells->ws_clients->store(1);  // a session with paused media
    start_thread();
    ASSERT_TRUE(wait_until([&] { return reports_count() >= 5; })) << "paused media still encodes";
    // The timeout status means an open but empty channel, which a closed one would not report.
    EXPECT_EQ(rx.try_recv().status, RecvStatus::timeout) << "but publishes nothing";
    EXPECT_TRUE(cells->frame_cache->copy().empty()) << "no UDP peer, nothing cached";

    cells->ws_media_viewers->store(1);
    auto got = rx.recv(seconds(10));
    ASSERT_TRUE(got);
    const VideoFramePtr frame = *got;
    EXPECT_EQ(frame->codec, protocol::kCodecH264);
    EXPECT_EQ(frame->width, 960);
    EXPECT_FALSE(frame->data.empty());
    // Numbering went on while nothing was published: at least five frames were encoded before the
    // viewer's media ran.
    EXPECT_GT(frame->frame_id, 5u);
    ASSERT_TRUE(wait_until([&] { return telemetry().ws_clients == 1; }));
    EXPECT_EQ(telemetry().udp_clients, 0u);
}

TEST_F(VideoHostThreadTest, KeyframeRequestsAreAnswered) {
    testing::LoopbackPeer peer = testing::LoopbackPeer::open(milliseconds(1));
    add_peer(peer);
    start_thread();
    // Gets well past the session's first frame, which is a keyframe without any request.
    ASSERT_TRUE(wait_until([&] { return reports_count() >= 10; }));
    for (int round = 0; round < 3; ++round) {
        // Only reports from this index on count, so an older keyframe cannot answer the request.
        // Three rounds show that the flag works again after it has been used.
        const size_t before = reports_count();
        cells->keyframe_requested->store(true);
        ASSERT_TRUE(wait_until([&] {
            const auto r = reports_copy();
            for (size_t i = before; i < r.size(); ++i)
                if (r[i].keyframe) return true;
            return false;
        })) << "round "
            << round;
    }
}

TEST_F(VideoHostThreadTest, LiveSettingsSwitchCodecChromaAndBitrate) {
    testing::LoopbackPeer peer = testing::LoopbackPeer::open();
    add_peer(peer);
    start_thread();
    ASSERT_TRUE(wait_until([&] { return reports_count() >= 3; }));

    protocol::LiveConfigUpdate to_jpeg;
    to_jpeg.codec = 2;
    send_live(to_jpeg);
    ASSERT_TRUE(wait_until([&] {
        return telemetry().encoder_name == "TurboJPEG (4:2:0 Fast, Q57)";
    })) << telemetry().encoder_name;
    // H.264 frames sent before the switch may still be queued at the peer, so reading goes on
    // until the newest frame is a JPEG. The empty check must come first because back() needs an
    // element.
    auto frames = receive_frames(peer, [](const auto& got) {
        return !got.empty() && got.back().codec == protocol::kCodecJpeg;
    });
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(frames.back().codec, protocol::kCodecJpeg);
    EXPECT_TRUE(frames.back().is_keyframe);
    auto image = codec::decode_jpeg_to_bgra(frames.back().data);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 960u);
    EXPECT_EQ(image->height, 540u);
    expect_panels_in_bgra(*image);

    protocol::LiveConfigUpdate chroma;
    // Only the chroma changes here. The name still shows JPEG and Q57, so the codec and the
    // quality chosen before are kept.
    chroma.jpeg_444 = true;
    send_live(chroma);
    EXPECT_TRUE(wait_until([&] {
        return telemetry().encoder_name == "TurboJPEG (4:4:4 Crisp, Q57)";
    })) << telemetry().encoder_name;

    protocol::LiveConfigUpdate bitrate;
    bitrate.bitrate_kbps = 41000;
    send_live(bitrate);
    EXPECT_TRUE(wait_until([&] { return telemetry().bitrate_kbps == 41000u; }));

    protocol::LiveConfigUpdate back;
    back.codec = 1;
    send_live(back);
    ASSERT_TRUE(wait_until([&] { return telemetry().encoder_name.rfind("H.264 MFT (", 0) == 0; }))
        << telemetry().encoder_name;
    const size_t before = reports_count();
    // Waits for at least three more reports, so that the list copied next holds pictures of the
    // new encoder.
    ASSERT_TRUE(wait_until([&] { return reports_count() > before + 2; }));
    const auto r = reports_copy();
    // The new encoder's first picture may be out before the name change is
    // seen here: it is the first H.264 report after the last JPEG one.
    size_t first_h264 = r.size();
    while (first_h264 > 0 && r[first_h264 - 1].codec != protocol::kCodecJpeg) --first_h264;
    // The search walks back over the trailing H.264 reports: for H, J, J, H, H it stops at 3. Zero
    // would mean that no JPEG was found, and r.size() that the last report is one, so both are
    // ruled out before indexing.
    ASSERT_GT(first_h264, 0u) << "no JPEG picture was reported";
    ASSERT_LT(first_h264, r.size());
    EXPECT_TRUE(r[first_h264].keyframe) << "a new H.264 encoder starts with a keyframe";
}

TEST_F(VideoHostThreadTest, UsedUpSequenceNumbersEndTheSession) {
    cells->control_seq = testing::counter(100, 400);
    testing::LoopbackPeer peer = testing::LoopbackPeer::open(milliseconds(1));
    add_peer(peer);
    start_thread();
    // Nobody in the test sets `stop`: the thread does so itself when the counter is used up. The
    // plain join follows from that, and TearDown() then finds nothing left to stop.
    ASSERT_TRUE(wait_until([&] { return cells->stop->load(); }));
    thread.join();
    EXPECT_EQ(cells->control_seq->peek(), cells->control_seq->end());
}

// H.264 coders of a machine that has none but the given software coder.
codec::EncoderEnvironment only_software(codec::testing::FakeProvider& fake,
                                        std::atomic<int>& activations) {
    // The copy is captured by value below, because the wrapped provider is used long after this
    // function has returned.
    const platform::H264EncoderProvider base = fake.provider();
    platform::H264EncoderProvider counted{
        base.enumerate, [base, &activations](const platform::H264EncoderActivation& a) {
            // Counted before the call, so a failed activation counts as well.
            ++activations;
            return base.activate(a);
        }};
    return codec::EncoderEnvironment{
        counted, [] { return std::vector<capture::HardwareEncodeGpu>{}; }, {}};
}

TEST_F(VideoHostThreadTest, AnEncoderThatGivesNothingBackIsRebuiltAfterSixCalls) {
    codec::testing::FakeProvider fake;
    fake.software = {codec::testing::sw("Stuck coder")};
    fake.behaviour_of = [](const std::string&) {
        codec::testing::FakeBehaviour b;
        b.hold_back = 1 << 30;  // takes every picture, returns none
        return b;
    };
    std::atomic<int> activations{0};
    hooks.encoders = only_software(fake, activations);
    testing::LoopbackPeer peer = testing::LoopbackPeer::open(milliseconds(1));
    add_peer(peer);
    start_thread();
    // Four activations mean that three coders were given up before, enough to show that the
    // rebuild repeats.
    ASSERT_TRUE(wait_until([&] { return activations.load() >= 4; }));
    stop_thread();

    EXPECT_EQ(telemetry().encoder_name, "H.264 MFT (Stuck coder)");
    EXPECT_EQ(reports_count(), 0u);
    EXPECT_TRUE(cells->frame_cache->copy().empty());
    // Six pictures to every coder but the last, each still asked to be a keyframe.
    const auto& asked = fake.log->keyframe_requests;
    const size_t coders = fake.log->activated.size();
    // With n coders the first n - 1 took six pictures each and the last fewer than six. Four
    // coders therefore give 18 to 23 requests. The log is read only after the thread has been
    // joined.
    EXPECT_GE(asked.size(), 6 * (coders - 1));
    EXPECT_LT(asked.size(), 6 * coders);
    for (size_t i = 0; i < asked.size(); ++i) EXPECT_TRUE(asked[i]) << "picture " << i;
}

TEST_F(VideoHostThreadTest, WithoutAnyH264CoderJpegTakesItsPlace) {
    codec::testing::FakeProvider none;
    std::atomic<int> activations{0};
    hooks.encoders = only_software(none, activations);
    settings.bitrate_kbps = 41000;
    testing::LoopbackPeer peer = testing::LoopbackPeer::open();
    add_peer(peer);
    start_thread();
    const auto frames = receive_frames(peer, [](const auto& got) { return got.size() >= 2; });
    ASSERT_GE(frames.size(), 2u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.codec, protocol::kCodecJpeg);
        EXPECT_TRUE(f.is_keyframe);
    }
    // The JPEG quality follows the bitrate: 41000 gives Q66, where the default settings gave Q57
    // in the live settings test.
    EXPECT_EQ(telemetry().encoder_name, "TurboJPEG (4:2:0 Fast, Q66)");
    auto image = codec::decode_jpeg_to_bgra(frames.back().data);
    ASSERT_TRUE(image) << image.error();
    expect_panels_in_bgra(*image);
}

TEST(VideoHostWithoutDisplay, NoCapturerEndsTheThreadAndSaysWhy) {
    const char* saved = std::getenv("DISPLAY");
    // Copied into a string because setenv() may invalidate the pointer that getenv() returned.
    const std::string restore = saved ? saved : "";
    setenv("DISPLAY", ":59998", 1);
    auto engine = HostEngine::create(test_engine_setup());
    VideoHostCells cells = video_host_cells(*engine);
    auto [tx, rx] = make_bounded_channel<protocol::LiveConfigUpdate>(kLiveConfigChannelCapacity);
    auto socket = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
    ASSERT_TRUE(socket);
    auto spawned = spawn_video_host_thread(cells, HostConfig{}, std::move(rx), *socket,
                                           protocol::SessionCipher{});
    ASSERT_TRUE(spawned);
    spawned->join();  // ends by itself: stop was never set
    // The error text must outlast the thread, as it is the only place where the reason can be read
    // afterwards.
    const HostTelemetry t = cells.telemetry->copy();
    EXPECT_EQ(t.capture_backend, "Capture Error: No displays found");
    EXPECT_FALSE(t.hosting);
    // A variable that was unset is removed again, since an empty DISPLAY is not the same as none.
    if (saved) {
        setenv("DISPLAY", restore.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

}  // namespace
}  // namespace vh::host
