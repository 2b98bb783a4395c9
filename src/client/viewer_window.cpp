#include "client/viewer_window.hpp"

#include <thread>

#include "client/luma_sharpen.hpp"
#include "client/viewer_input.hpp"
#include "client/viewer_shader.hpp"
#include "client/viewer_title.hpp"
#include "host/cursor_viewer.hpp"
#include "platform/thread_priority.hpp"

namespace vh::client {
namespace {

using platform::GlWindow;
using platform::WindowEvent;

constexpr float kBackground[3] = {0.035f, 0.043f, 0.063f};

std::pair<uint32_t, uint32_t> back_buffer_size(const GlWindow& window) {
    auto [w, h] = window.drawable_size();
    return {std::max(w, kMinBackBufferSide), std::max(h, kMinBackBufferSide)};
}

// The host's newest cursor shape, taken over by the window.
void apply_host_cursor(GlWindow& window, WindowUserCtx& ctx) {
    ViewerShared& shared = *ctx.shared;
    auto shape = shared.host_cursor_shape.with(
        [](std::optional<host::CursorShapePacket>& s) { return std::exchange(s, std::nullopt); });
    if (!shape) return;
    shared.host_cursor_known.store(true, std::memory_order_relaxed);
    const bool was_auto = ctx.auto_relative;
    switch (shape->state) {
        case host::kCursorStateHidden:
            ctx.host_cursor_visible = ctx.host_cursor_shapeless = false;
            shared.host_cursor_visible.store(false, std::memory_order_relaxed);
            shared.host_cursor_shapeless.store(false, std::memory_order_relaxed);
            ctx.auto_relative = true;
            sync_relative_clip_state(window, ctx);
            return;
        case host::kCursorStateShape:
            ctx.host_cursor_visible = true;
            ctx.host_cursor_shapeless = false;
            shared.host_cursor_visible.store(true, std::memory_order_relaxed);
            shared.host_cursor_shapeless.store(false, std::memory_order_relaxed);
            if (auto cursor = host::create_sdl_cursor(*shape))
                ctx.remote_cursor = std::move(cursor);
            break;
        default:
            ctx.host_cursor_visible = ctx.host_cursor_shapeless = true;
            shared.host_cursor_visible.store(true, std::memory_order_relaxed);
            shared.host_cursor_shapeless.store(true, std::memory_order_relaxed);
            break;
    }
    // A visible host cursor ends the relative mode its hiding started.
    if (was_auto) {
        ctx.auto_relative = false;
        sync_relative_clip_state(window, ctx);
    } else {
        refresh_cursor_now(window, ctx);
    }
}

void reset_cursor(GlWindow& window, WindowUserCtx& ctx) {
    ctx.remote_cursor.reset();
    ctx.host_cursor_visible = true;
    ctx.host_cursor_shapeless = false;
    if (ctx.auto_relative) {
        ctx.auto_relative = false;
        sync_relative_clip_state(window, ctx);
    } else {
        refresh_cursor_now(window, ctx);
    }
}

struct Picture {
    platform::TextureFormat format;
    uint32_t shown_width, shown_height;
};

Picture shape_of(const DecodedFrame& frame) {
    if (const auto* nv12 = std::get_if<Nv12Pixels>(&frame.pixels))
        return {platform::TextureFormat::nv12, nv12->visible_width, nv12->visible_height};
    return {platform::TextureFormat::bgra, frame.width, frame.height};
}

bool luma_sharpened_of(const DecodedFrame& frame) {
    const auto* nv12 = std::get_if<Nv12Pixels>(&frame.pixels);
    return nv12 && nv12->luma_sharpened;
}

void upload(GlWindow& window, const DecodedFrame& frame) {
    if (const auto* nv12 = std::get_if<Nv12Pixels>(&frame.pixels)) {
        const size_t needed =
            size_t(frame.width) * (size_t(frame.height) + nv12->visible_height / 2);
        // A short buffer is not shown: the previous picture stays.
        if (nv12->data.size() < needed) return;
        window.upload_plane(false, nv12->data.data(), frame.width, nv12->visible_width,
                            nv12->visible_height);
        if (window.has_chroma_texture())
            window.upload_plane(true, nv12->data.data() + size_t(frame.width) * frame.height,
                                frame.width, nv12->visible_width / 2, nv12->visible_height / 2);
        return;
    }
    const auto& bgra = std::get<BgraPixels>(frame.pixels).data;
    if (bgra.size() < size_t(frame.width) * frame.height * 4) return;
    window.upload_plane(false, bgra.data(), size_t(frame.width) * 4, frame.width, frame.height);
}

}  // namespace

Status run_d3d11_window(std::shared_ptr<ViewerShared> shared_ptr,
                        std::shared_ptr<std::atomic<bool>> audio_muted,
                        std::shared_ptr<gamepads::UniversalGamepadPoller> pad_poller,
                        bool fullscreen, const WindowHooks* hooks) {
    ViewerShared& shared = *shared_ptr;
    platform::MediaThreadPriority priority;

    platform::GlWindowOptions options;
    options.title = std::string(kViewerWindowTitle);
    options.width = kViewerWindowWidth;
    options.height = kViewerWindowHeight;
    options.x11_class = std::string(kViewerWindowClass);
    platform::GlWindowStep failed_step = platform::GlWindowStep::window;
    auto created = GlWindow::create(options, &failed_step);
    if (!created) {
        if (failed_step == platform::GlWindowStep::window)
            return fail("CreateWindowExW failed: " + created.error());
        return fail("Viewer D3D11CreateDevice failed: " + created.error());
    }
    GlWindow& window = **created;
    const bool software_gl = sharpen_on_cpu_for(window.renderer());

    auto [back_w, back_h] = back_buffer_size(window);
    shared.viewport.set(compute_letterbox_viewport(back_w, back_h, 1920, 1080));

    WindowUserCtx ctx;
    ctx.shared = shared_ptr;
    ctx.audio_muted =
        audio_muted ? std::move(audio_muted) : std::make_shared<std::atomic<bool>>(false);
    ctx.pad_poller = std::move(pad_poller);
    install_immersive_capture(window, shared);
    // Whatever happens below, the capture values never outlive the window.
    struct CaptureRemoval {
        ~CaptureRemoval() { remove_immersive_capture(); }
    } capture_removal;
    if (fullscreen) {
        toggle_fullscreen(window, ctx);
        std::tie(back_w, back_h) = back_buffer_size(window);
        shared.viewport.set(compute_letterbox_viewport(back_w, back_h, 1920, 1080));
    }

    // Presenting without waiting for the refresh can only tear through to the
    // screen (variable refresh) when no compositing manager redraws it.
    const bool interval_zero = window.set_swap_interval(0);
    const bool tearing_supported = interval_zero && !window.compositing_manager_running();
    int swap_interval = 0;

    // One program per picture format and sharpening state (see viewer_shader.hpp).
    int programs[4] = {};
    for (int variant = 0; variant < 4; ++variant) {
        platform::ShaderFailure why;
        auto built = window.build_program(kViewerVertexShader,
                                          viewer_fragment_shader(variant & 1, variant & 2), &why);
        if (!built) {
            const char* stage = why.stage == platform::ShaderFailure::Stage::vertex ? "VS" : "PS";
            return fail(std::string(stage) + " D3DCompile failed: " + why.log);
        }
        programs[variant] = *built;
    }
    window.clear(kBackground[0], kBackground[1], kBackground[2]);
    window.present();

    float last_sharpness = shared.color_params.copy().sharpness;
    bool luma_sharpened = false;  // the texture holds luma the decode thread sharpened
    auto title_timer = ViewerClock::now();
    auto clipboard_timer = title_timer;
    platform::FrameEvent* frame_event = shared.frame_event.get();
    const auto handle = [&](const WindowEvent& e) { viewer_wndproc(window, ctx, e); };

    while (!shared.stop.load()) {
        // Releases that found the input channel full go before anything new.
        if (!ctx.pending_releases.empty()) flush_pending_releases(ctx);
        // 1. Every queued event.
        while (auto e = window.poll_event(frame_event)) handle(*e);
        if (shared.stop.load()) break;
        bool redraw = false;

        // 2, 3. The host cursor.
        if (shared.cursor_reset.exchange(false)) reset_cursor(window, ctx);
        apply_host_cursor(window, ctx);

        // 4. Resize: the drawable follows the window; only the sizes change.
        auto pending =
            shared.client_size.with([](auto& s) { return std::exchange(s, std::nullopt); });
        if (pending && pending->first > 0 && pending->second > 0 &&
            (std::max(pending->first, kMinBackBufferSide) != back_w ||
             std::max(pending->second, kMinBackBufferSide) != back_h)) {
            back_w = std::max(pending->first, kMinBackBufferSide);
            back_h = std::max(pending->second, kMinBackBufferSide);
            const VideoSize video = shared.video_size.copy();
            shared.viewport.set(
                compute_letterbox_viewport(back_w, back_h, video.width, video.height));
            redraw = true;
        }

        // 5. Sharpness.
        const float sharpness = shared.color_params.copy().sharpness;
        if (std::abs(sharpness - last_sharpness) > 0.0001f) {
            last_sharpness = sharpness;
            redraw = true;
        }

        const auto now = ViewerClock::now();
        // 6. Local clipboard changes, while the host takes keyboard input.
        if (now - clipboard_timer >= kClipboardPollInterval) {
            clipboard_timer = now;
            if (ctx.focused && relaxed(shared.allow_keyboard)) {
                auto text = shared.clipboard_watcher.with(
                    [](std::unique_ptr<host::ClipboardWatcher>& w) -> std::optional<std::string> {
                        return w ? w->poll_change() : std::nullopt;
                    });
                if (text) (void)shared.clipboard_tx.try_send(std::move(*text));
            }
        }

        // 7. Title.
        if (shared.title_dirty.exchange(false) || now - title_timer >= kTitleInterval) {
            title_timer = now;
            window.set_title(compose_viewer_title(shared, back_w, back_h, tearing_supported, now));
        }

        // 8, 9. The next picture.
        const bool smooth = relaxed(shared.smooth_vsync);
        PacingPop popped = shared.pacing_queue.with(
            [&](FramePacingQueue& q) { return q.pop_next_for_present(smooth); });
        uint64_t shown_timestamp = 0;
        if (popped.frame) {
            const Picture pic = shape_of(*popped.frame);
            shared.video_size.with([&](VideoSize& size) {
                if (size.width == pic.shown_width && size.height == pic.shown_height) return;
                size = {pic.shown_width, pic.shown_height};
                shared.viewport.set(
                    compute_letterbox_viewport(back_w, back_h, size.width, size.height));
            });
            bool textures_ready =
                window.texture_format() == pic.format &&
                window.texture_size() == std::pair{pic.shown_width, pic.shown_height};
            if (!textures_ready)
                textures_ready =
                    window.create_textures(pic.format, pic.shown_width, pic.shown_height);
            if (textures_ready) upload(window, *popped.frame);
            luma_sharpened = textures_ready && luma_sharpened_of(*popped.frame);
            redraw = true;
            shown_timestamp = popped.frame->timestamp_us;
            shared.pacing_queue.with(
                [&](FramePacingQueue& q) { q.recycle_frame(std::move(*popped.frame)); });
        }

        // 10. Nothing new: sleep on the frame event.
        if (!redraw) {
            if (popped.remaining > 0) continue;
            if (frame_event) {
                if (auto e = window.wait_event(kIdleWait, frame_event)) handle(*e);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            continue;
        }

        // 11. Draw and present.
        window.wait_previous_frame(smooth ? kSmoothFrameWait : kFastFrameWait);
        window.clear(kBackground[0], kBackground[1], kBackground[2]);
        const Viewport viewport = shared.viewport.copy();
        if (window.texture_format() != platform::TextureFormat::none) {
            const ColorParams p = shared.color_params.copy();
            const auto [tw, th] = window.texture_size();
            const platform::ShaderParams params = {
                p.brightness,
                p.contrast,
                p.saturation,
                window.texture_format() == platform::TextureFormat::nv12 ? 1.0f : 0.0f,
                p.sharpness,
                1.0f / float(std::max<uint32_t>(1, tw)),
                1.0f / float(std::max<uint32_t>(1, th)),
                p.pad};
            const int variant = viewer_program_variant(params, luma_sharpened);
            // The decode thread sharpens the next picture while this one fits.
            shared.sharpen_on_cpu.store(
                software_gl && cpu_sharpening_fits(viewport.width, viewport.height, tw, th),
                std::memory_order_relaxed);
            window.draw({viewport.x, viewport.y, std::max(1.0f, viewport.width),
                         std::max(1.0f, viewport.height)},
                        params, programs[variant]);
        }
        if (hooks && hooks->after_draw) hooks->after_draw(window, viewport);
        const int wanted_interval = smooth ? 1 : 0;
        if (wanted_interval != swap_interval) {
            window.set_swap_interval(wanted_interval);
            swap_interval = wanted_interval;
        }
        window.present();
        if (shown_timestamp && hooks && hooks->presented) hooks->presented(shown_timestamp);
    }

    remove_immersive_capture();
    window.set_keyboard_grab(false);
    window.set_relative_mouse(false);
    window.confine_pointer(false);
    ctx.remote_cursor.reset();
    return ok();
}

}  // namespace vh::client
