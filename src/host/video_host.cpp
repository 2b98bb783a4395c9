/*
 * Runs the video thread from start() through run() to finish(). Each pass of run() applies waiting
 * live settings, copies the peer addresses, then takes one picture through capture, encoding and
 * sending before pace() waits for the next deadline. The shared keyframe flag ties the steps
 * together: frame() takes it, and a step that could not deliver the keyframe sets it again. A sent
 * frame clears the stall count, while missing encoder output raises it until the encoder is
 * replaced.
 */
#include "host/video_host.hpp"

#include <thread>

#include "host/video_host_loop.hpp"
#include "host/video_pacing.hpp"
#include "platform/display_awake.hpp"
#include "platform/logind_inhibitor.hpp"
#include "platform/thread_priority.hpp"
#include "protocol/clock.hpp"
#include "util/thread.hpp"

namespace vh::host {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr auto kIdleSleep = milliseconds(25);
constexpr auto kCaptureErrorPause = milliseconds(10);
constexpr auto kTelemetryWindow = milliseconds(500);
// Counted in stall points: a picture without output costs 1 and an encoder error 2, so six empty
// results or three errors in a row reach it.
constexpr uint32_t kStallsBeforeRebuild = 6;

// The test subtracts because a + b could already have wrapped to a small number, which would hide
// a long stall.
uint32_t saturating_add(uint32_t a, uint32_t b) {
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

}  // namespace

// The initialisers match VideoHostCells by position. Neighbours such as ws_clients and
// ws_media_viewers share a type, so swapping them would still compile.
VideoHostCells video_host_cells(const HostEngine& e) {
    return VideoHostCells{e.telemetry,     e.active_display,
                          e.stop,          e.keyframe_requested,
                          e.config,        e.udp_peers,
                          e.ws_clients,    e.ws_media_viewers,
                          e.force_capture, e.last_audio_activity_us,
                          e.loss_until_us, e.frame_cache,
                          e.video_tx,      e.loss_events,
                          e.control_seq};
}

// Members are initialised in declaration order, so `cells` must stay declared before `sender`,
// which reads two of its entries here.
VideoHostLoop::VideoHostLoop(VideoHostCells c, HostConfig s,
                             Receiver<protocol::LiveConfigUpdate> live,
                             std::shared_ptr<platform::UdpSocket> socket,
                             protocol::SessionCipher cipher, VideoHostHooks h)
    : cells(std::move(c)),
      settings(s),
      live_settings(std::move(live)),
      sender(std::move(socket), cipher, cells.control_seq, cells.frame_cache),
      hooks(std::move(h)) {}

// ---- start and end --------------------------------------------------------------

bool VideoHostLoop::start() {
    auto made = capture::DesktopCapturer::create(static_cast<size_t>(settings.display_id));
    if (!made) {
        cells.telemetry->with(
            [&](HostTelemetry& t) { t.capture_backend = "Capture Error: " + made.error(); });
        return false;
    }
    capturer.emplace(std::move(*made));
    cells.active_display->set(capturer->display());

    frame_rate = clamp_frame_rate(settings.target_fps);
    interval = frame_interval(frame_rate);
    // Needs the open capturer, because the display's real size limits the encoded size.
    size = encoded_size(capturer->display().width, capturer->display().height,
                        settings.target_width, settings.target_height);
    current_bitrate = settings.bitrate_kbps;
    chroma_444 = settings.jpeg_444;
    // encoder_params() reads size, frame_rate, current_bitrate and chroma_444, so all four must be
    // set before this call.
    encoder.emplace(build_encoder(settings.prefer_h264));

    cells.telemetry->with([&](HostTelemetry& t) {
        t.hosting = true;
        t.encoder_name = encoder->telemetry_name();
        t.width = size.width;
        t.height = size.height;
        t.bitrate_kbps = settings.bitrate_kbps;
    });

    // Frame ids start again at 1 with this thread: an entry left from an
    // earlier session would answer a NACK with another session's fragments.
    cells.frame_cache->with([](std::deque<CachedVideoFrame>& cache) { cache.clear(); });

    // One instant starts all the clocks, so the first pacing step aims at exactly one interval
    // from here.
    const auto now = Clock::now();
    controller = BitrateController::start(settings.bitrate_kbps, now);
    window_start = now;
    deadline = now;
    last_send = now;
    return true;
}

// Also runs after a failed start(): resetting an empty optional does nothing, and the capture
// error stays in the telemetry.
void VideoHostLoop::finish(bool started) {
    if (started) cells.telemetry->with([](HostTelemetry& t) { t.hosting = false; });
    encoder.reset();
    capturer.reset();
}

void VideoHostLoop::run() {
    // The flag is read once per pass, so a stop takes effect after the current frame and its
    // pacing wait.
    while (!cells.stop->load()) {
        apply_live_settings();

        // Only the addresses are copied under the lock, so a slow send does not hold up other
        // users of the peer table. clear() keeps the vector's capacity for the next pass.
        peers.clear();
        cells.udp_peers->with([&](const auto& table) {
            for (const auto& entry : table) peers.push_back(entry.first);
        });
        const uint32_t media_viewers = cells.ws_media_viewers->load();
        const uint32_t ws_clients = cells.ws_clients->load();

        // Tests ws_clients, not media_viewers: a connected WebSocket client keeps capture running
        // even when no media viewer is counted.
        if (ws_clients == 0 && peers.empty()) {
            cells.telemetry->with([](HostTelemetry& t) {
                t.udp_clients = 0;
                t.ws_clients = 0;
            });
            std::this_thread::sleep_for(kIdleSleep);
            // Moves the schedule along with the idle time, so that the first frame after a wait is
            // not treated as late.
            deadline = Clock::now();
            continue;
        }

        frame(media_viewers, ws_clients);
        pace();
    }
}

// ---- one frame --------------------------------------------------------------------

void VideoHostLoop::frame(uint32_t media_viewers, uint32_t ws_clients) {
    // The exchange comes first so that it runs for the first frame too. Taking the flag before
    // capture leaves a request that arrives during this frame set for the next one. The id stays 1
    // until a frame has gone through, so the first frame sent is always asked for as a keyframe.
    const bool keyframe_wanted = cells.keyframe_requested->exchange(false) || next_frame_id == 1;
    const bool force = cells.force_capture->load();
    const bool repeat_allowed = keyframe_wanted || force || Clock::now() - last_send > kRepeatAfter;

    const uint32_t timeout_ms = capture_timeout_ms(interval, force);
    const bool sound = audio_recent(protocol::now_micros(), cells.last_audio_activity_us->load());
    // The encoders read system memory, so the picture is always wanted in `bgra`.
    auto captured = capturer->capture_frame_ex(timeout_ms, repeat_allowed, true, sound);
    // The exchange above cleared the request, so each early return has to put it back or the
    // viewer's keyframe would be lost.
    if (!captured) {
        if (keyframe_wanted) request_keyframe();
        std::this_thread::sleep_for(kCaptureErrorPause);
        return;
    }
    // The capture succeeded but brought no picture. This is not an error, so there is no extra
    // pause and no stall is counted; pace() does the waiting.
    if (!*captured) {
        if (keyframe_wanted) request_keyframe();
        return;
    }
    const capture::CaptureResult& picture = **captured;

    auto encoded = encoder->encode(picture, keyframe_wanted);
    // The outer test is for an encoder error, the inner one for a picture accepted without output
    // yet.
    if (!encoded || !*encoded) {
        handle_no_output(keyframe_wanted, encoded ? 1 : 2);
        return;
    }
    send_output(std::move(**encoded), keyframe_wanted, picture.capture_us, picture.method,
                media_viewers, ws_clients);
}

void VideoHostLoop::handle_no_output(bool keyframe_wanted, uint32_t stall_cost) {
    if (keyframe_wanted) request_keyframe();
    stall_count = saturating_add(stall_count, stall_cost);
    if (stall_count >= kStallsBeforeRebuild) {
        // A coder that keeps taking pictures without giving any back (or keeps
        // failing) is stuck; a fresh one costs one keyframe.
        rebuild_encoder(encoder->is_h264());
        // Gives the new encoder the full allowance before it can be replaced in turn.
        stall_count = 0;
    }
}

void VideoHostLoop::send_output(codec::EncoderOutput output, bool keyframe_wanted,
                                uint64_t capture_us, std::string_view method,
                                uint32_t media_viewers, uint32_t ws_clients) {
    // The encoder may answer a keyframe request with an ordinary frame. That frame is still sent,
    // and both the encoder and the next pass are asked again.
    if (keyframe_wanted && !output.is_keyframe) {
        encoder->force_idr();
        request_keyframe();
    }
    // The timestamp travels with the frame and is compared with loss_until_us; the steady clock
    // instant serves for durations and the repeat interval.
    const uint64_t timestamp = protocol::now_micros();
    const auto sent_from = Clock::now();
    last_send = sent_from;
    const uint64_t encode_us = output.encode_us;

    auto frame = std::make_shared<protocol::EncodedVideoFrame>();
    frame->data = std::move(output.data);
    frame->timestamp_us = timestamp;
    frame->frame_id = next_frame_id;
    frame->width = static_cast<uint16_t>(output.width);
    frame->height = static_cast<uint16_t>(output.height);
    frame->is_keyframe = output.is_keyframe;
    frame->codec = output.codec;

    VideoSendResult sent;
    // Without UDP peers the sender is skipped, so no sequence numbers are used and nothing enters
    // the resend cache. A too_large result does not return here: WebSocket viewers can still get
    // the frame.
    if (!peers.empty()) {
        const uint8_t group =
            video_group_size(frame->is_keyframe, timestamp, cells.loss_until_us->load());
        sent = sender.send(frame, group, peers);
        // Leaves before the report, the broadcast and the counters, since the session is over.
        if (sent.status == VideoSendResult::Status::sequence_exhausted) {
            end_session_for_exhausted_numbers();
            return;
        }
    }
    // The report must be filled before the broadcast below moves `frame` away.
    if (hooks.on_frame_sent) {
        VideoFrameReport report;
        report.frame_id = frame->frame_id;
        report.keyframe = frame->is_keyframe;
        report.codec = frame->codec;
        report.bytes = frame->data.size();
        report.packets = sent.packets;
        report.udp_peers = peers.size();
        report.capture_us = capture_us;
        report.encode_us = encode_us;
        report.send_us =
            static_cast<uint64_t>(duration_cast<microseconds>(Clock::now() - sent_from).count());
        report.timestamp_us = timestamp;
        hooks.on_frame_sent(report);
    }
    // With no subscriber the frame is simply lost.
    if (media_viewers > 0) cells.video_tx.send(VideoFramePtr(std::move(frame)));

    if (settings.auto_bitrate) run_controller(encode_us);
    update_window(capture_us, encode_us, method, ws_clients);
    // Advances only here, so a failed capture or an encode without output leaves no gap in the
    // ids.
    ++next_frame_id;
    stall_count = 0;
}

void VideoHostLoop::run_controller(uint64_t encode_us) {
    // Reading and zeroing in one step counts each loss event once, even if another thread adds one
    // at the same moment.
    const uint32_t loss = cells.loss_events->exchange(0);
    if (auto changed = controller.on_frame(loss, encode_us, frame_rate, Clock::now()))
        apply_bitrate(*changed);
}

void VideoHostLoop::update_window(uint64_t capture_us, uint64_t encode_us, std::string_view method,
                                  uint32_t ws_clients) {
    ++window_frames;
    const auto now = Clock::now();
    const auto elapsed = now - window_start;
    // Past this return at least half a second has elapsed, so the division by `seconds` is sound.
    // For example, 30 frames in 0.5 s give 60 fps. The capture and encode times are those of the
    // latest frame, not averages.
    if (elapsed < kTelemetryWindow) return;
    const float seconds = std::chrono::duration<float>(elapsed).count();
    const uint32_t frames = window_frames;
    const size_t udp_clients = peers.size();
    cells.telemetry->with([&](HostTelemetry& t) {
        t.capture_ms = static_cast<float>(capture_us) / 1000.0f;
        t.fps = static_cast<float>(frames) / seconds;
        t.encode_ms = static_cast<float>(encode_us) / 1000.0f;
        t.capture_backend = std::string(method);
        t.udp_clients = udp_clients;
        t.ws_clients = ws_clients;
        t.frames_sent += frames;
    });
    window_start = now;
    window_frames = 0;
}

void VideoHostLoop::pace() {
    const PacingStep step = plan_pacing(deadline, interval, Clock::now());
    // Stored before the wait, because the next step counts from this deadline and not from the
    // moment the thread wakes.
    deadline = step.deadline;
    wait_for_step(step);
}

void VideoHostLoop::end_session_for_exhausted_numbers() {
    // A repeated sequence number would repeat a nonce under the session key.
    // Every sealing thread notices the same flag; a new session starts over.
    cells.stop->store(true);
}

// ---- encoder ----------------------------------------------------------------------

VideoEncoderParams VideoHostLoop::encoder_params() const {
    VideoEncoderParams p;
    p.width = size.width;
    p.height = size.height;
    p.frame_rate = frame_rate;
    // Uses the current rate, not the one in `settings`, so a rebuilt encoder keeps changes made by
    // the controller or a live update.
    p.bitrate_kbps = current_bitrate;
    p.chroma_444 = chroma_444;
    return p;
}

// The pointer leads into this loop's own `hooks`; null means that no environment was supplied.
VideoEncoder VideoHostLoop::build_encoder(bool want_h264) const {
    return VideoEncoder::build(want_h264, encoder_params(),
                               hooks.encoders ? &*hooks.encoders : nullptr);
}

void VideoHostLoop::rebuild_encoder(bool want_h264) {
    // The new encoder is built before emplace destroys the old one, so both exist for a moment.
    encoder.emplace(build_encoder(want_h264));
    // The name is read back from the encoder because the kind built can differ from the kind asked
    // for.
    write_encoder_name();
    encoder->force_idr();
    request_keyframe();
}

void VideoHostLoop::write_encoder_name() {
    std::string name = encoder->telemetry_name();
    cells.telemetry->with([&](HostTelemetry& t) { t.encoder_name = std::move(name); });
}

void VideoHostLoop::apply_bitrate(uint32_t kbps) {
    // Only the encoder gets the converted mean rate; current_bitrate and the telemetry keep the
    // target as given.
    encoder->set_bitrate(h264_mean_bitrate_kbps(kbps));
    current_bitrate = kbps;
    cells.telemetry->with([kbps](HostTelemetry& t) { t.bitrate_kbps = kbps; });
}

// ---- the thread -------------------------------------------------------------------

// How the host names itself to logind (`systemd-inhibit --list` shows it).
constexpr const char* kSleepInhibitorWho = "VellHarbor";
constexpr const char* kSleepInhibitorWhy = "Đang chia sẻ màn hình cho người xem";

void run_video_host(VideoHostCells cells, HostConfig settings,
                    Receiver<protocol::LiveConfigUpdate> live_settings,
                    std::shared_ptr<platform::UdpSocket> socket, protocol::SessionCipher cipher,
                    VideoHostHooks hooks) {
    // A scheduling boost for the media threads, and keeping the system and
    // display awake; both best effort and undone at the end.
    const platform::MediaThreadPriority priority;
    const platform::ScreenSaverSuspension display_awake;
    const platform::LogindSleepInhibitor system_awake(kSleepInhibitorWho, kSleepInhibitorWhy);

    // Declared after the three guards and so destroyed before them: the priority and both
    // inhibitors hold until the loop is gone.
    VideoHostLoop loop(std::move(cells), settings, std::move(live_settings), std::move(socket),
                       cipher, std::move(hooks));
    const bool started = loop.start();
    if (started) loop.run();
    loop.finish(started);
}

Result<std::thread> spawn_video_host_thread(VideoHostCells cells, HostConfig settings,
                                            Receiver<protocol::LiveConfigUpdate> live_settings,
                                            std::shared_ptr<platform::UdpSocket> socket,
                                            protocol::SessionCipher cipher, VideoHostHooks hooks) {
    // The lambda owns everything the thread needs, so the caller's arguments may go out of scope.
    // It is mutable because the captures are moved on, which also means it can run only once.
    return try_spawn_named_thread(
        "vellharbor-video-host",
        [cells = std::move(cells), settings, live = std::move(live_settings),
         socket = std::move(socket), cipher, hooks = std::move(hooks)]() mutable {
            run_video_host(std::move(cells), settings, std::move(live), std::move(socket), cipher,
                           std::move(hooks));
        });
}

}  // namespace vh::host
