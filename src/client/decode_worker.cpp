#include "client/decode_worker.hpp"

#include <algorithm>

#include "client/luma_sharpen.hpp"
#include "client/viewer_shader.hpp"
#include "media/codec_jpeg_decode.hpp"
#include "platform/jpeg_turbo.hpp"
#include "platform/thread_priority.hpp"
#include "platform/window_sdl_gl.hpp"
#include "util/thread.hpp"

namespace vh::client {
namespace {

using protocol::EncodedVideoFrame;

bool announced_size_acceptable(const EncodedVideoFrame& frame) {
    if (frame.width == 0 || frame.height == 0) return false;
    if (frame.width > codec::kMaxDecodeDimension || frame.height > codec::kMaxDecodeDimension)
        return false;
    return uint64_t(frame.width) * frame.height <= codec::kMaxDecodePixels;
}

// Baseline and extended sequential JPEGs only: the host sends nothing else,
// and a progressive or lossless one makes the decoder keep the whole image's
// coefficients, several times the picture's own size.
bool is_sequential_jpeg(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
    size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF) return false;
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xC0 || marker == 0xC1) return true;
        if (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return false;  // progressive, lossless, arithmetic or hierarchical frames
        if (marker == 0xD9 || marker == 0xDA) return false;  // no frame header first
        const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length < 2) return false;
        at += 2 + length;
    }
    return false;
}

// The codec switch: the first frame of a codec sets its sharpness (unless the
// user chose one) and, when another stream came before, says so.
void on_codec(ViewerShared& shared, uint32_t codec, float sharpness, std::string_view toast) {
    const uint32_t previous = shared.last_codec.exchange(codec);
    if (previous == codec || relaxed(shared.manual_sharpness)) return;
    shared.color_params.with([&](ColorParams& p) { p.sharpness = sharpness; });
    if (previous != 0) set_toast(shared, std::string(toast));
}

float elapsed_ms(ViewerClock::time_point since) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(ViewerClock::now() - since).count();
    return float(us) / 1000.0f;
}

void after_push(ViewerShared& shared) {
    if (shared.frame_event) shared.frame_event->signal();
    shared.video_started.store(true, std::memory_order_relaxed);
    shared.status_text.with([](std::string& s) { s.clear(); });
}

DecodeOutcome decode_h264(DecodeState& state, ViewerShared& shared, const EncodedVideoFrame& f,
                          ViewerClock::time_point start) {
    on_codec(shared, protocol::kCodecH264, 0.2f, kToastH264Mode);
    shared.codec_label.set("H.264 " + std::to_string(f.width) + "x" + std::to_string(f.height));
    if (!state.decoder || f.width != state.decoder_width || f.height != state.decoder_height) {
        auto made = codec::H264StreamDecoder::create(f.width, f.height);
        state.decoder.reset();
        if (made) state.decoder.emplace(std::move(*made));
        state.decoder_width = f.width;
        state.decoder_height = f.height;
        if (!state.decoder) return DecodeOutcome::failed;
    }
    const size_t needed = size_t(f.width) * f.height + size_t(f.width) * f.height / 2;
    std::vector<uint8_t> buffer =
        shared.pacing_queue.with([&](FramePacingQueue& q) { return q.take_sized_buffer(needed); });
    auto decoded = state.decoder->decode_annexb_into(f.data, buffer);
    if (!decoded || !*decoded) {
        shared.pacing_queue.with([&](FramePacingQueue& q) { q.recycle_buffer(std::move(buffer)); });
        if (!decoded) {
            shared.need_keyframe.store(true);
            return DecodeOutcome::failed;
        }
        return DecodeOutcome::no_picture_yet;
    }
    shared.decode_ms.set(elapsed_ms(start));
    const auto [dw, dh] = **decoded;
    // The stream's announced size, clipped to what came out, even, at least 2:
    // a 1080-row stream is coded as 1088 rows and shown as 1080.
    const uint32_t vw = std::max<uint32_t>(2, std::min<uint32_t>(dw, f.width) & ~1u);
    const uint32_t vh = std::max<uint32_t>(2, std::min<uint32_t>(dh, f.height) & ~1u);
    // On a software OpenGL the luma is sharpened here, with the strength of
    // this moment, so the window's rasteriser draws it without the shader's
    // four extra reads per pixel.
    bool sharpened = false;
    if (relaxed(shared.sharpen_on_cpu)) {
        const float sharpness = shared.color_params.copy().sharpness;
        if (sharpening_on(sharpness, 1.0f, 1.0f)) {
            sharpen_luma_plane(buffer.data(), dw, vw, vh, sharpness);
            sharpened = true;
        }
    }
    DecodedFrame picture;
    picture.pixels = Nv12Pixels{std::move(buffer), vw, vh, sharpened};
    picture.width = dw;
    picture.height = dh;
    picture.timestamp_us = f.timestamp_us;
    shared.pacing_queue.with([&](FramePacingQueue& q) { q.push_frame(std::move(picture)); });
    after_push(shared);
    return DecodeOutcome::pushed;
}

DecodeOutcome decode_jpeg(ViewerShared& shared, const EncodedVideoFrame& f,
                          ViewerClock::time_point start) {
    on_codec(shared, protocol::kCodecJpeg, 0.45f, kToastJpegMode);
    shared.codec_label.set("JPEG " + std::to_string(f.width) + "x" + std::to_string(f.height));
    // A few hundred bytes of header can claim a picture of hundreds of MiB;
    // only the size the frame announced (already bounded) is decoded.
    auto header = platform::read_jpeg_header(f.data);
    if (!header || header->width != f.width || header->height != f.height ||
        !is_sequential_jpeg(f.data))
        return DecodeOutcome::refused;
    auto image = codec::decode_jpeg_to_bgra(f.data);
    if (!image) return DecodeOutcome::failed;
    shared.decode_ms.set(elapsed_ms(start));
    DecodedFrame picture;
    picture.width = image->width;
    picture.height = image->height;
    picture.pixels = BgraPixels{std::move(image->bgra)};
    picture.timestamp_us = f.timestamp_us;
    shared.pacing_queue.with([&](FramePacingQueue& q) { q.push_frame(std::move(picture)); });
    after_push(shared);
    return DecodeOutcome::pushed;
}

void run_decode_thread(const std::shared_ptr<VideoDecodeWorker::Queue>& queue,
                       const std::shared_ptr<ViewerShared>& shared) {
    platform::MediaThreadPriority priority;
    DecodeState state;
    for (;;) {
        EncodedVideoFrame frame;
        {
            std::unique_lock lock(queue->mutex);
            while (queue->frames.empty() && !queue->shutdown && !shared->stop.load())
                queue->wake.wait_for(lock, kDecodeIdleWait);
            if (queue->frames.empty()) break;
            frame = std::move(queue->frames.front());
            queue->frames.pop_front();
        }
        if (shared->stop.load()) break;
        const DecodeOutcome outcome = decode_frame(state, *shared, frame);
        if (outcome == DecodeOutcome::pushed) ++state.window_pictures;
        update_fps_window(state, *shared, ViewerClock::now());
    }
}

}  // namespace

DecodeOutcome decode_frame(DecodeState& state, ViewerShared& shared,
                           const EncodedVideoFrame& frame) {
    const auto start = ViewerClock::now();
    if (frame.codec != protocol::kCodecH264 && frame.codec != protocol::kCodecJpeg)
        return DecodeOutcome::ignored;
    if (!announced_size_acceptable(frame)) return DecodeOutcome::refused;
    if (frame.codec == protocol::kCodecH264) return decode_h264(state, shared, frame, start);
    return decode_jpeg(shared, frame, start);
}

void update_fps_window(DecodeState& state, ViewerShared& shared, ViewerClock::time_point now) {
    const auto elapsed = now - state.window_start;
    if (elapsed < kFpsWindow) return;
    const float seconds = std::chrono::duration<float>(elapsed).count();
    shared.fps.set(float(state.window_pictures) / seconds);
    state.window_start = now;
    state.window_pictures = 0;
}

std::unique_ptr<VideoDecodeWorker> VideoDecodeWorker::without_thread(
    std::shared_ptr<ViewerShared> shared) {
    return std::unique_ptr<VideoDecodeWorker>(new VideoDecodeWorker(std::move(shared)));
}

std::unique_ptr<VideoDecodeWorker> VideoDecodeWorker::spawn(std::shared_ptr<ViewerShared> shared) {
    auto worker = without_thread(shared);
    auto thread = try_spawn_named_thread(
        "vellharbor-video-decode",
        [queue = worker->queue_, shared] { run_decode_thread(queue, shared); });
    if (thread) worker->thread_.emplace(std::move(*thread));
    return worker;
}

VideoDecodeWorker::~VideoDecodeWorker() {
    shutdown();
}

void VideoDecodeWorker::enqueue(EncodedVideoFrame frame) {
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->shutdown) return;
        if (frame.is_keyframe) {
            queue_->frames.clear();
        } else if (queue_->frames.size() >= kDecodeQueueBound) {
            queue_->frames.pop_front();
            shared_->need_keyframe.store(true);
        }
        queue_->frames.push_back(std::move(frame));
    }
    queue_->wake.notify_one();
}

void VideoDecodeWorker::shutdown() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->shutdown = true;
        queue_->frames.clear();
    }
    queue_->wake.notify_all();
    std::optional<std::thread> thread;
    {
        std::lock_guard lock(thread_lock_);
        thread.swap(thread_);
    }
    if (thread && thread->joinable()) thread->join();
}

std::deque<uint32_t> VideoDecodeWorker::queued_ids() const {
    std::lock_guard lock(queue_->mutex);
    std::deque<uint32_t> ids;
    for (const auto& f : queue_->frames) ids.push_back(f.frame_id);
    return ids;
}

}  // namespace vh::client
