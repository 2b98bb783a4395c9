#include "diag/bench_decode.hpp"

#include <optional>

#include "media/codec_h264_decoder.hpp"
#include "protocol/clock.hpp"

namespace vh::bench_sim {
namespace {

float whole_us_as_ms(BenchClock::duration elapsed) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    return static_cast<float>(us) / 1000.0f;
}

}  // namespace

bool bench_frame_size_acceptable(const protocol::EncodedVideoFrame& frame) {
    if (frame.width == 0 || frame.height == 0) return false;
    if (frame.width > codec::kMaxDecodeDimension || frame.height > codec::kMaxDecodeDimension)
        return false;
    return uint64_t(frame.width) * frame.height <= codec::kMaxDecodePixels;
}

DecodeTimings run_bench_decode(Receiver<protocol::EncodedVideoFrame> frames,
                               std::atomic<bool>& keyframe_needed) {
    DecodeTimings timings;
    timings.decode_ms.reserve(kBenchSampleReserve);
    timings.e2e_ms.reserve(kBenchSampleReserve);
    timings.gap_ms.reserve(kBenchSampleReserve);
    std::vector<uint8_t> picture;
    picture.reserve(kBenchDecodeBufferBytes);
    std::optional<codec::H264StreamDecoder> decoder;

    for (;;) {
        auto got = frames.recv();
        if (!got) break;  // closed and drained
        const protocol::EncodedVideoFrame& frame = *got;
        if (!decoder) {
            // The size comes from the wire: bounded before anything is made
            // for it. A frame that cannot make a decoder is dropped and the
            // next one tries again.
            if (!bench_frame_size_acceptable(frame)) continue;
            auto made = codec::H264StreamDecoder::create(frame.width, frame.height);
            if (!made) continue;
            decoder.emplace(std::move(*made));
        }
        const auto started = BenchClock::now();
        auto decoded = decoder->decode_annexb_into(frame.data, picture);
        if (!decoded) {
            keyframe_needed.store(true, std::memory_order_release);
            continue;
        }
        if (!*decoded) continue;  // the decoder wants more input
        const auto now = BenchClock::now();
        timings.decode_ms.push_back(whole_us_as_ms(now - started));
        const uint64_t wall_now = protocol::now_micros();
        const uint64_t e2e_us = wall_now > frame.timestamp_us ? wall_now - frame.timestamp_us : 0;
        timings.e2e_ms.push_back(static_cast<float>(e2e_us) / 1000.0f);
        if (!timings.first_picture) timings.first_picture = now;
        if (timings.last_picture)
            timings.gap_ms.push_back(whole_us_as_ms(now - *timings.last_picture));
        timings.last_picture = now;
    }
    return timings;
}

}  // namespace vh::bench_sim
