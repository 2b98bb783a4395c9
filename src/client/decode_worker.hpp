#pragma once
// The viewer's decode thread, "vellharbor-video-decode": transports hand it
// whole encoded frames; it decodes H.264 to NV12 or JPEG to BGRA, puts the
// picture into the pacing queue and wakes the window.
//
// At most three encoded frames wait: a keyframe empties the queue (it makes
// everything before it useless), and a fourth delta frame pushes out the
// oldest and asks the host for a keyframe, since the decoder now misses a
// reference.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "client/viewer_shared.hpp"
#include "media/codec_h264_decoder.hpp"
#include "protocol/video_frame.hpp"

namespace vh::client {

inline constexpr size_t kDecodeQueueBound = 3;
inline constexpr std::chrono::milliseconds kDecodeIdleWait{25};
inline constexpr std::chrono::milliseconds kFpsWindow{500};

inline constexpr std::string_view kToastH264Mode = "Chế độ Gaming H.264 (CAS 20%)";
inline constexpr std::string_view kToastJpegMode = "Chế độ Làm việc 4:4:4 (CAS 45%)";

// What one decode thread keeps between frames.
struct DecodeState {
    std::optional<codec::H264StreamDecoder> decoder;
    uint16_t decoder_width = 0;
    uint16_t decoder_height = 0;
    ViewerClock::time_point window_start = ViewerClock::now();
    uint32_t window_pictures = 0;
};

// What happened to one frame.
enum class DecodeOutcome { pushed, no_picture_yet, refused, failed, ignored };

// Decodes one frame into the shared pacing queue, with every side effect of
// the decode thread (codec label and toasts, sharpness, need_keyframe on a
// failed H.264 frame, status cleared and frame event signalled after a push)
// except the frame-rate window. Frames whose announced size is 0, beyond
// kMaxDecodeDimension or beyond kMaxDecodePixels, and JPEG frames whose
// header names another size, are refused before any buffer is taken.
DecodeOutcome decode_frame(DecodeState& state, ViewerShared& shared,
                           const protocol::EncodedVideoFrame& frame);

// The frame-rate window: once `kFpsWindow` has passed, `fps` = pictures /
// elapsed seconds and a new window starts.
void update_fps_window(DecodeState& state, ViewerShared& shared, ViewerClock::time_point now);

class VideoDecodeWorker {
  public:
    // Starts the thread; without one (the system refused) the worker still
    // takes frames, which wait until shutdown discards them.
    static std::unique_ptr<VideoDecodeWorker> spawn(std::shared_ptr<ViewerShared> shared);
    // The same without ever starting the thread (tests of the queue rules).
    static std::unique_ptr<VideoDecodeWorker> without_thread(std::shared_ptr<ViewerShared> shared);
    ~VideoDecodeWorker();
    VideoDecodeWorker(const VideoDecodeWorker&) = delete;
    VideoDecodeWorker& operator=(const VideoDecodeWorker&) = delete;

    // Never waits for decoding.
    void enqueue(protocol::EncodedVideoFrame frame);
    // Stops the thread and waits for it; safe to call again.
    void shutdown();

    // Frame ids waiting, oldest first.
    std::deque<uint32_t> queued_ids() const;

    struct Queue {
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::deque<protocol::EncodedVideoFrame> frames;
        bool shutdown = false;
    };

  private:
    VideoDecodeWorker(std::shared_ptr<ViewerShared> shared) : shared_(std::move(shared)) {}

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::shared_ptr<ViewerShared> shared_;
    std::mutex thread_lock_;
    std::optional<std::thread> thread_;
};

}  // namespace vh::client
