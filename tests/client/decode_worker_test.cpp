// The decode worker: its queue rules, real H.264 and JPEG frames into the
// pacing queue, the codec switch, and the sizes it refuses before decoding.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "client/decode_worker.hpp"
#include "client/luma_sharpen.hpp"
#include "host/eventually.hpp"
#include "media/codec_h264_encoder.hpp"
#include "media/codec_jpeg.hpp"
#include "media/codec_test_pictures.hpp"
#include "util/thread.hpp"

namespace vh::client {
namespace {

using namespace std::chrono_literals;
using protocol::EncodedVideoFrame;

EncodedVideoFrame frame(uint32_t id, bool key = false) {
    EncodedVideoFrame f;
    f.frame_id = id;
    f.is_keyframe = key;
    f.width = 64;
    f.height = 64;
    f.data = {0, 0, 0, 1};
    return f;
}

std::vector<EncodedVideoFrame> h264_frames(uint32_t w, uint32_t h, int count,
                                           uint16_t announced_h = 0) {
    auto encoder = codec::H264StreamEncoder::new_with_gpu(w, h, 60, 4000, std::nullopt);
    EXPECT_TRUE(encoder) << encoder.error();
    std::vector<EncodedVideoFrame> out;
    if (!encoder) return out;
    for (int i = 0; out.size() < size_t(count) && i < count + 30; ++i) {
        const auto px = codec::testing::moving_pattern(w, h, uint32_t(i));
        auto got = encoder->encode_bgra(px, w, h, i == 0);
        if (!got || !*got) continue;
        EncodedVideoFrame f;
        f.data = std::move((*got)->data);
        f.is_keyframe = (*got)->is_keyframe;
        f.width = uint16_t(w);
        f.height = announced_h ? announced_h : uint16_t(h);
        f.frame_id = uint32_t(out.size() + 1);
        f.codec = protocol::kCodecH264;
        out.push_back(std::move(f));
    }
    return out;
}

EncodedVideoFrame jpeg_frame(uint32_t w, uint32_t h) {
    auto encoder = codec::TurboJpegEncoder::configured(w, h, false, 8000);
    const auto px = codec::testing::moving_pattern(w, h, 3);
    auto out = encoder.encode_bgra(px, w, h);
    EXPECT_TRUE(out) << out.error();
    EncodedVideoFrame f;
    if (out) f.data = std::move(out->data);
    f.width = uint16_t(w);
    f.height = uint16_t(h);
    f.is_keyframe = true;
    f.codec = protocol::kCodecJpeg;
    return f;
}

std::optional<DecodedFrame> take(ViewerShared& shared) {
    return shared.pacing_queue.with(
        [](FramePacingQueue& q) { return q.pop_next_for_present(false).frame; });
}

TEST(DecodeQueue, AFourthDeltaFramePushesOutTheOldestAndAsksForAKeyframe) {
    auto [shared, channels] = make_viewer_shared();
    auto worker = VideoDecodeWorker::without_thread(shared);
    for (uint32_t id = 1; id <= 3; ++id) worker->enqueue(frame(id));
    EXPECT_FALSE(shared->need_keyframe.load());
    worker->enqueue(frame(4));
    EXPECT_EQ(worker->queued_ids(), (std::deque<uint32_t>{2, 3, 4}));
    EXPECT_TRUE(shared->need_keyframe.load());
}

TEST(DecodeQueue, AKeyframeEmptiesTheQueue) {
    auto [shared, channels] = make_viewer_shared();
    auto worker = VideoDecodeWorker::without_thread(shared);
    for (uint32_t id = 1; id <= 3; ++id) worker->enqueue(frame(id));
    worker->enqueue(frame(9, true));
    EXPECT_EQ(worker->queued_ids(), (std::deque<uint32_t>{9}));
    EXPECT_FALSE(shared->need_keyframe.load());
}

TEST(DecodeQueue, NothingIsTakenAfterShutdown) {
    auto [shared, channels] = make_viewer_shared();
    auto worker = VideoDecodeWorker::without_thread(shared);
    worker->enqueue(frame(1));
    worker->shutdown();
    worker->shutdown();
    worker->enqueue(frame(2));
    EXPECT_TRUE(worker->queued_ids().empty());
}

TEST(DecodeFrame, H264IntoThePacingQueueWithTheFirstCodecSettingNoToast) {
    auto [shared, channels] = make_viewer_shared();
    shared->color_params.with([](ColorParams& p) { p.sharpness = 0.9f; });
    DecodeState state;
    const auto frames = h264_frames(640, 360, 3);
    ASSERT_EQ(frames.size(), 3u);
    int pushed = 0;
    for (const auto& f : frames) pushed += decode_frame(state, *shared, f) == DecodeOutcome::pushed;
    EXPECT_EQ(pushed, 3);
    auto picture = take(*shared);
    ASSERT_TRUE(picture);
    const auto& nv12 = std::get<Nv12Pixels>(picture->pixels);
    EXPECT_EQ(picture->width, 640u);
    EXPECT_EQ(picture->height, 360u);
    EXPECT_EQ(nv12.visible_width, 640u);
    EXPECT_EQ(nv12.visible_height, 360u);
    EXPECT_GE(nv12.data.size(), 640u * 360 * 3 / 2);
    EXPECT_EQ(shared->codec_label.copy(), "H.264 640x360");
    EXPECT_FLOAT_EQ(shared->color_params.copy().sharpness, 0.2f);
    EXPECT_FALSE(shared->toast.copy());
    EXPECT_TRUE(shared->video_started.load());
    EXPECT_EQ(shared->status_text.copy(), "");
    EXPECT_GT(shared->decode_ms.copy(), 0.0f);
}

TEST(DecodeFrame, A1088RowStreamAnnouncedAs1080ShowsOnly1080) {
    // Coded with 1088 rows and no cropping of its own, announced as 1080: the
    // decoder cuts to the announced size here already, and whatever it hands
    // back, only 1080 rows are shown and the buffer holds both planes.
    auto [shared, channels] = make_viewer_shared();
    DecodeState state;
    const auto frames = h264_frames(1920, 1088, 1, 1080);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(decode_frame(state, *shared, frames[0]), DecodeOutcome::pushed);
    auto picture = take(*shared);
    ASSERT_TRUE(picture);
    const auto& nv12 = std::get<Nv12Pixels>(picture->pixels);
    EXPECT_EQ(picture->width, 1920u);
    EXPECT_GE(picture->height, 1080u);
    EXPECT_LE(picture->height, 1088u);
    EXPECT_EQ(nv12.visible_width, 1920u);
    EXPECT_EQ(nv12.visible_height, 1080u);
    EXPECT_GE(nv12.data.size(), size_t(picture->width) * (picture->height + 1080 / 2));
}

TEST(DecodeFrame, OnASoftwareOpenGlTheLumaIsSharpenedWithTheStrengthOfEachPicture) {
    // The same stream decoded twice, once as for a hardware OpenGL and once
    // with the window's CPU-sharpening flag: each picture's visible luma is
    // the sharpened plain one, at the strength set just before it; chroma,
    // the stride's spare columns and the coded rows below 1080 are the plain
    // picture's bytes.
    auto [plain, plain_channels] = make_viewer_shared();
    auto [cpu, cpu_channels] = make_viewer_shared();
    cpu->sharpen_on_cpu = true;
    plain->manual_sharpness = cpu->manual_sharpness = true;
    DecodeState plain_state, cpu_state;
    const auto frames = h264_frames(1920, 1088, 4, 1080);
    ASSERT_EQ(frames.size(), 4u);
    const float strengths[] = {0.2f, 0.0f, 0.75f, 1.0f};
    for (size_t i = 0; i < frames.size(); ++i) {
        cpu->color_params.with([&](ColorParams& p) { p.sharpness = strengths[i]; });
        ASSERT_EQ(decode_frame(plain_state, *plain, frames[i]), DecodeOutcome::pushed);
        ASSERT_EQ(decode_frame(cpu_state, *cpu, frames[i]), DecodeOutcome::pushed);
        auto want = take(*plain), got = take(*cpu);
        ASSERT_TRUE(want && got);
        auto& want_px = std::get<Nv12Pixels>(want->pixels);
        const auto& got_px = std::get<Nv12Pixels>(got->pixels);
        EXPECT_FALSE(want_px.luma_sharpened);
        EXPECT_EQ(got_px.luma_sharpened, strengths[i] > 0) << "picture " << i;
        ASSERT_EQ(got->width, want->width);
        ASSERT_EQ(got_px.visible_height, 1080u);
        const size_t planes = size_t(want->width) * want->height * 3 / 2;
        ASSERT_GE(want_px.data.size(), planes);
        ASSERT_GE(got_px.data.size(), planes);
        const std::vector<uint8_t> unsharpened(want_px.data.begin(), want_px.data.begin() + planes);
        sharpen_luma_plane(want_px.data.data(), want->width, want_px.visible_width,
                           want_px.visible_height, strengths[i]);
        EXPECT_TRUE(
            std::equal(want_px.data.begin(), want_px.data.begin() + planes, got_px.data.begin()))
            << "picture " << i;
        if (strengths[i] > 0) {
            EXPECT_NE(unsharpened,
                      std::vector<uint8_t>(got_px.data.begin(), got_px.data.begin() + planes));
        }
    }
}

TEST(DecodeFrame, ASizeChangeRebuildsTheDecoder) {
    auto [shared, channels] = make_viewer_shared();
    DecodeState state;
    const auto small = h264_frames(320, 180, 1);
    const auto large = h264_frames(640, 360, 1);
    ASSERT_EQ(decode_frame(state, *shared, small[0]), DecodeOutcome::pushed);
    EXPECT_EQ(state.decoder_width, 320u);
    ASSERT_EQ(decode_frame(state, *shared, large[0]), DecodeOutcome::pushed);
    EXPECT_EQ(state.decoder_width, 640u);
    EXPECT_EQ(state.decoder_height, 360u);
    take(*shared);
    auto picture = take(*shared);
    ASSERT_FALSE(picture);  // newest-first pop took the 640 x 360 picture above
}

TEST(DecodeFrame, JpegAfterH264SwitchesSharpnessAndToasts) {
    auto [shared, channels] = make_viewer_shared();
    DecodeState state;
    const auto h264 = h264_frames(320, 180, 1);
    ASSERT_EQ(decode_frame(state, *shared, h264[0]), DecodeOutcome::pushed);
    ASSERT_EQ(decode_frame(state, *shared, jpeg_frame(320, 240)), DecodeOutcome::pushed);
    EXPECT_FLOAT_EQ(shared->color_params.copy().sharpness, 0.45f);
    ASSERT_TRUE(shared->toast.copy());
    EXPECT_EQ(shared->toast.copy()->text, "Chế độ Làm việc 4:4:4 (CAS 45%)");
    EXPECT_EQ(shared->codec_label.copy(), "JPEG 320x240");
    auto picture = take(*shared);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 320u);
    EXPECT_EQ(picture->height, 240u);
    EXPECT_EQ(std::get<BgraPixels>(picture->pixels).data.size(), 320u * 240 * 4);
    // Back to H.264: its own toast.
    ASSERT_EQ(decode_frame(state, *shared, h264[0]), DecodeOutcome::pushed);
    EXPECT_EQ(shared->toast.copy()->text, "Chế độ Gaming H.264 (CAS 20%)");
}

TEST(DecodeFrame, AManualSharpnessStaysAcrossCodecs) {
    auto [shared, channels] = make_viewer_shared();
    shared->manual_sharpness = true;
    shared->last_codec = protocol::kCodecH264;
    shared->color_params.with([](ColorParams& p) { p.sharpness = 0.75f; });
    DecodeState state;
    ASSERT_EQ(decode_frame(state, *shared, jpeg_frame(64, 64)), DecodeOutcome::pushed);
    EXPECT_FLOAT_EQ(shared->color_params.copy().sharpness, 0.75f);
    EXPECT_FALSE(shared->toast.copy());
}

TEST(DecodeFrame, SizesRefusedBeforeAnyBufferIsTaken) {
    auto [shared, channels] = make_viewer_shared();
    DecodeState state;
    auto h264 = h264_frames(320, 180, 1);
    ASSERT_EQ(h264.size(), 1u);
    struct Row {
        uint16_t w, h;
    };
    for (Row r : {Row{0, 180}, Row{320, 0}, Row{8193, 64}, Row{64, 65535}, Row{65535, 65535}}) {
        EncodedVideoFrame f = h264[0];
        f.width = r.w;
        f.height = r.h;
        EXPECT_EQ(decode_frame(state, *shared, f), DecodeOutcome::refused) << r.w << "x" << r.h;
    }
    EXPECT_EQ(shared->pacing_queue.with([](FramePacingQueue& q) { return q.pooled(); }), 0u);
    EXPECT_FALSE(state.decoder);  // no decoder was built for any of them
}

TEST(DecodeFrame, JpegWhoseHeaderClaimsAnotherSizeIsRefused) {
    auto [shared, channels] = make_viewer_shared();
    DecodeState state;
    EncodedVideoFrame f = jpeg_frame(64, 48);
    // Patch the frame header (SOF0) to claim 8192 x 8192.
    size_t sof = 0;
    for (size_t i = 2; i + 9 < f.data.size(); ++i)
        if (f.data[i] == 0xFF && f.data[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);
    EncodedVideoFrame claimed = f;
    claimed.data[sof + 5] = 0x20;  // height 8192
    claimed.data[sof + 6] = 0x00;
    claimed.data[sof + 7] = 0x20;  // width 8192
    claimed.data[sof + 8] = 0x00;
    EXPECT_EQ(decode_frame(state, *shared, claimed), DecodeOutcome::refused);
    // The same picture marked progressive is refused too, whatever its size.
    EncodedVideoFrame progressive = f;
    progressive.data[sof + 1] = 0xC2;
    EXPECT_EQ(decode_frame(state, *shared, progressive), DecodeOutcome::refused);
    EXPECT_EQ(decode_frame(state, *shared, f), DecodeOutcome::pushed);
}

TEST(DecodeFrame, ABrokenH264FrameAsksForAKeyframe) {
    auto [shared, channels] = make_viewer_shared();
    DecodeState state;
    EncodedVideoFrame f = frame(1);
    f.width = 320;
    f.height = 180;
    f.data = {0, 0, 0, 1, 0x65, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const DecodeOutcome outcome = decode_frame(state, *shared, f);
    EXPECT_NE(outcome, DecodeOutcome::pushed);
    if (outcome == DecodeOutcome::failed) {
        EXPECT_TRUE(shared->need_keyframe.load());
    }
    EXPECT_EQ(shared->pacing_queue.with([](FramePacingQueue& q) { return q.queued(); }), 0u);
}

TEST(DecodeWorker, DecodesOnItsOwnThread) {
    auto [shared, channels] = make_viewer_shared();
    auto worker = VideoDecodeWorker::spawn(shared);
    for (auto& f : h264_frames(320, 180, 5)) {
        worker->enqueue(std::move(f));
        // One at a time: a queue of three would push the keyframe out.
        ASSERT_TRUE(testing::eventually([&] { return worker->queued_ids().empty(); }));
    }
    ASSERT_TRUE(testing::eventually([&] { return shared->video_started.load(); }));
    EXPECT_EQ(shared->pacing_queue.with([](FramePacingQueue& q) { return q.queued(); }), 3u);
    worker->shutdown();
}

// How many of this process's threads carry the decode thread's system name.
size_t decode_threads_running() {
    const std::string name = thread_os_name("vellharbor-video-decode");
    size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

TEST(DecodeWorker, StopEndsAnIdleThread) {
    auto [shared, channels] = make_viewer_shared();
    auto worker = VideoDecodeWorker::spawn(shared);
    ASSERT_TRUE(testing::eventually([] { return decode_threads_running() == 1; }));
    shared->stop = true;
    // The idle thread sees stop at its next wake-up and ends without being
    // told to shut down; a frame that comes afterwards is never taken.
    EXPECT_TRUE(testing::eventually([] { return decode_threads_running() == 0; }));
    worker->enqueue(h264_frames(320, 180, 1).front());
    std::this_thread::sleep_for(2 * kDecodeIdleWait);
    EXPECT_EQ(worker->queued_ids().size(), 1u);
    EXPECT_FALSE(shared->video_started.load());
    worker->shutdown();
    EXPECT_TRUE(worker->queued_ids().empty());
}

TEST(DecodeFps, WindowOfHalfASecond) {
    auto [shared, channels] = make_viewer_shared();
    DecodeState state;
    const auto t0 = ViewerClock::now();
    state.window_start = t0;
    state.window_pictures = 30;
    update_fps_window(state, *shared, t0 + 499ms);
    EXPECT_FLOAT_EQ(shared->fps.copy(), 0.0f);
    update_fps_window(state, *shared, t0 + 500ms);
    EXPECT_FLOAT_EQ(shared->fps.copy(), 60.0f);
    EXPECT_EQ(state.window_pictures, 0u);
}

}  // namespace
}  // namespace vh::client
