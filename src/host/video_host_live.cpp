// Live settings on the video thread: every update waiting on the channel is
// applied between two frames, field by field in a fixed order, so a bitrate
// and a codec change in one update build the new encoder at the new bitrate.
#include "host/video_host_loop.hpp"

namespace vh::host {

void VideoHostLoop::apply_live_settings() {
    for (;;) {
        auto next = live_settings.try_recv();  // a closed channel counts as empty
        if (!next) return;
        apply(*next);
    }
}

void VideoHostLoop::apply(const protocol::LiveConfigUpdate& u) {
    if (u.bitrate_kbps) {
        controller.reset_to(*u.bitrate_kbps, Clock::now());
        apply_bitrate(controller.current_kbps);
    }

    if (u.target_fps) {
        frame_rate = clamp_frame_rate(*u.target_fps);
        interval = frame_interval(frame_rate);
    }

    if (u.jpeg_444) {
        chroma_444 = *u.jpeg_444;
        if (!u.codec && !encoder->is_h264()) {
            encoder->set_chroma_444(chroma_444);
            write_encoder_name();
            request_keyframe();
        }
    }

    if (u.codec) {
        const bool want_h264 = *u.codec == codec::kCodecH264;
        if (want_h264 == encoder->is_h264()) {
            if (want_h264) {
                encoder->force_idr();
            } else {
                encoder->set_chroma_444(chroma_444);
                write_encoder_name();
            }
            request_keyframe();
        } else {
            rebuild_encoder(want_h264);
        }
    }

    if (u.display_id && *u.display_id != capturer->display().id) switch_display(*u.display_id);

    if (u.request_keyframe) {
        encoder->force_idr();
        request_keyframe();
    }
}

void VideoHostLoop::switch_display(uint64_t display_id) {
    auto made = capture::DesktopCapturer::create(static_cast<size_t>(display_id));
    if (!made) return;  // nothing changes
    const capture::DisplayInfo display = made->display();
    cells.active_display->set(display);
    cells.config->with([&](HostConfig& c) { c.display_id = display.id; });
    size =
        encoded_size(display.width, display.height, settings.target_width, settings.target_height);
    capturer.emplace(std::move(*made));
    rebuild_encoder(encoder->is_h264());
    cells.telemetry->with([&](HostTelemetry& t) {
        t.width = size.width;
        t.height = size.height;
    });
}

}  // namespace vh::host
