#pragma once
// The benchmark receiver's decode thread, "vellharbor-bench-decode": takes
// whole frames from the receiver, decodes each as one H.264 access unit and
// times every picture that comes out (decode time, host timestamp to picture,
// and the gap since the previous picture).

#include <atomic>
#include <vector>

#include "diag/bench_client_rules.hpp"
#include "protocol/video_frame.hpp"
#include "util/channel_mpsc.hpp"

namespace vh::bench_sim {

// Room reserved once: the decode output of a 1920x1080 picture, and samples
// for a few seconds at 60 frames a second.
inline constexpr std::size_t kBenchDecodeBufferBytes = 1920 * 1080 * 3 / 2;
inline constexpr std::size_t kBenchSampleReserve = 300;

// Runs until the channel is closed and empty. A failed decode sets
// `keyframe_needed`, since the decoder has lost its reference. The decoder is
// made for the first frame whose announced size is acceptable and is not made
// again later.
DecodeTimings run_bench_decode(Receiver<protocol::EncodedVideoFrame> frames,
                               std::atomic<bool>& keyframe_needed);

// The viewer's bound on announced sizes: both sides 1 to 8192 and at most
// 8192 x 8192 pixels, checked before a decoder is made for them.
bool bench_frame_size_acceptable(const protocol::EncodedVideoFrame& frame);

}  // namespace vh::bench_sim
