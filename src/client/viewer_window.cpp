/*
 * Opens the viewer's window and runs its loop until the shared stop flag is set. Each pass handles
 * queued events, updates the cursor, size, clipboard and title, takes at most one picture from the
 * pacing queue, uploads it to textures, and then either draws and presents or sleeps. A draw
 * happens only for a new picture, a new size or a changed sharpness. Window calls and PresentLoop
 * stay on the calling thread; other threads are reached through ViewerShared. The letterbox in
 * shared.viewport depends on both the window size and the picture size, so it is recomputed when
 * either changes.
 */
#include "client/viewer_window.hpp"

#include <thread>

#include "client/luma_sharpen.hpp"
#include "client/viewer_host_cursor.hpp"
#include "client/viewer_input.hpp"
#include "client/viewer_shader.hpp"
#include "client/viewer_title.hpp"
#include "platform/thread_priority.hpp"

namespace vh::client {
namespace {

using platform::GlWindow;
using platform::WindowEvent;

constexpr float kBackground[3] = {0.035f, 0.043f, 0.063f};

// apply_resize uses the same minimum side, so sizes from both places can be compared and neither
// is zero for the letterbox.
std::pair<uint32_t, uint32_t> back_buffer_size(const GlWindow& window) {
    auto [w, h] = window.drawable_size();
    return {std::max(w, kMinBackBufferSide), std::max(h, kMinBackBufferSide)};
}

struct Picture {
    // The shown size is the visible part of the picture, which sets the texture size and the
    // letterbox; the stored frame can be larger.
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
        // The luma plane has frame.height rows of frame.width bytes, and the interleaved chroma
        // follows with the same row length. A 1920x1088 frame with 1080 visible rows needs 1920 *
        // (1088 + 540) = 3125760 bytes. The casts keep the product out of 32-bit arithmetic.
        const size_t needed =
            size_t(frame.width) * (size_t(frame.height) + nv12->visible_height / 2);
        // A short buffer is not shown: the previous picture stays.
        if (nv12->data.size() < needed) return;
        window.upload_plane(false, nv12->data.data(), frame.width, nv12->visible_width,
                            nv12->visible_height);
        // Chroma begins after all stored luma rows, padding included, so the offset uses
        // frame.height and not the visible height: 1920 * 1088 = 2088960 in the example above. One
        // chroma texel covers two pixels each way, and odd sizes round down.
        if (window.has_chroma_texture())
            window.upload_plane(true, nv12->data.data() + size_t(frame.width) * frame.height,
                                frame.width, nv12->visible_width / 2, nv12->visible_height / 2);
        return;
    }
    const auto& bgra = std::get<BgraPixels>(frame.pixels).data;
    // Four bytes per pixel with no row padding; a short buffer is again left unshown.
    if (bgra.size() < size_t(frame.width) * frame.height * 4) return;
    window.upload_plane(false, bgra.data(), size_t(frame.width) * 4, frame.width, frame.height);
}

}  // namespace

namespace {

// The window thread's state across passes of the present loop.
struct PresentLoop {
    // run_viewer_window fills the first four members by position, so new members belong after
    // them.
    GlWindow& window;
    WindowUserCtx& ctx;
    ViewerShared& shared;
    const WindowHooks* hooks;
    uint32_t back_w = 0, back_h = 0;
    bool tearing_supported = false;
    // Must equal the interval the window really has, because draw_and_present calls the window
    // only when the wanted value differs from this one.
    int swap_interval = 0;
    // Indexed by viewer_program_variant.
    int programs[4] = {};
    // The sharpness at the last accepted change, not necessarily the latest value.
    float last_sharpness = 0;
    bool software_gl = false;     // the decode thread may sharpen for this window
    bool luma_sharpened = false;  // the texture holds luma the decode thread sharpened
    ViewerClock::time_point title_timer{}, clipboard_timer{};

    void handle(const WindowEvent& e) { handle_viewer_event(window, ctx, e); }
    void run();
    bool apply_resize();
    bool sharpness_changed();
    void poll_clipboard(ViewerClock::time_point now);
    void refresh_title(ViewerClock::time_point now);
    // The next picture uploaded; its frame time (0: none came) and how many wait behind it.
    std::pair<uint64_t, uint64_t> take_picture(bool smooth, bool& redraw);
    void idle(uint64_t remaining);
    void draw_and_present(bool smooth, uint64_t shown_timestamp);
};

Result<std::unique_ptr<GlWindow>> open_viewer_window() {
    platform::GlWindowOptions options;
    options.title = std::string(kViewerWindowTitle);
    options.width = kViewerWindowWidth;
    options.height = kViewerWindowHeight;
    options.x11_class = std::string(kViewerWindowClass);
    // Preset to the window step, so a failure that leaves it untouched is reported as a window
    // failure.
    platform::GlWindowStep failed_step = platform::GlWindowStep::window;
    auto created = GlWindow::create(options, &failed_step);
    if (created) return created;
    if (failed_step == platform::GlWindowStep::window)
        return fail("CreateWindowExW failed: " + created.error());
    return fail("Viewer D3D11CreateDevice failed: " + created.error());
}

// One program per picture format and sharpening state (see viewer_shader.hpp).
Status build_programs(GlWindow& window, int (&programs)[4]) {
    for (int variant = 0; variant < 4; ++variant) {
        platform::ShaderFailure why;
        // variant & 2 is 0 or 2 and converts to bool, so index 3 is NV12 with sharpening. The
        // first failure ends the loop and its log becomes the error.
        auto built = window.build_program(kViewerVertexShader,
                                          viewer_fragment_shader(variant & 1, variant & 2), &why);
        if (!built) {
            const char* stage = why.stage == platform::ShaderFailure::Stage::vertex ? "VS" : "PS";
            return fail(std::string(stage) + " D3DCompile failed: " + why.log);
        }
        programs[variant] = *built;
    }
    return ok();
}

void PresentLoop::run() {
    // Read once and without a lock, so the event must be in place before the loop starts and must
    // not be replaced while it runs. It may be null, which idle handles.
    platform::FrameEvent* frame_event = shared.frame_event.get();
    while (!shared.stop.load()) {
        // Releases that found the input channel full go before anything new.
        if (!ctx.pending_releases.empty()) flush_pending_releases(ctx);
        // 1. Every queued event.
        while (auto e = window.poll_event(frame_event)) handle(*e);
        // Handling an event can take time or lead to a stop, so the flag is tested again before
        // any drawing work.
        if (shared.stop.load()) break;

        // 2, 3. The host cursor.
        if (shared.cursor_reset.exchange(false)) reset_host_cursor(window, ctx);
        apply_host_cursor(window, ctx);

        // The size comes first because the title prints it and take_picture computes the letterbox
        // from it.
        bool redraw = apply_resize();   // 4
        // |= calls sharpness_changed even when a redraw is already due. A short-circuiting ||
        // would leave last_sharpness behind and cause a second redraw.
        redraw |= sharpness_changed();  // 5
        const auto now = ViewerClock::now();
        poll_clipboard(now);  // 6
        refresh_title(now);   // 7

        // 8, 9. The next picture.
        const bool smooth = relaxed(shared.smooth_vsync);
        const auto [shown_timestamp, remaining] = take_picture(smooth, redraw);
        if (!redraw) {
            idle(remaining);  // 10
            continue;
        }
        draw_and_present(smooth, shown_timestamp);  // 11
    }
}

// The drawable follows the window; only the sizes change.
bool PresentLoop::apply_resize() {
    // The pending size is taken out under its lock, so each one is handled once. A zero side is
    // dropped and the old size stays.
    auto pending = shared.client_size.with([](auto& s) { return std::exchange(s, std::nullopt); });
    if (!pending || pending->first == 0 || pending->second == 0) return false;
    const uint32_t w = std::max(pending->first, kMinBackBufferSide);
    const uint32_t h = std::max(pending->second, kMinBackBufferSide);
    // A size that is unchanged after the minimum is applied costs no redraw.
    if (w == back_w && h == back_h) return false;
    back_w = w;
    back_h = h;
    const VideoSize video = shared.video_size.copy();
    shared.viewport.set(compute_letterbox_viewport(back_w, back_h, video.width, video.height));
    return true;
}

bool PresentLoop::sharpness_changed() {
    const float sharpness = shared.color_params.copy().sharpness;
    // last_sharpness moves only on an accepted change, so small steps add up: from 0.2, a value of
    // 0.20006 is ignored and 0.20012 is taken. Brightness, contrast and saturation are not watched
    // here; the next draw picks them up.
    if (std::abs(sharpness - last_sharpness) <= 0.0001f) return false;
    last_sharpness = sharpness;
    return true;
}

// Local clipboard changes, while the host takes keyboard input.
void PresentLoop::poll_clipboard(ViewerClock::time_point now) {
    if (now - clipboard_timer < kClipboardPollInterval) return;
    // The timer restarts even when the checks below end the call, so a window without focus also
    // tests just once per interval.
    clipboard_timer = now;
    if (!ctx.focused || !relaxed(shared.allow_keyboard)) return;
    auto text = shared.clipboard_watcher.with(
        [](std::unique_ptr<host::ClipboardWatcher>& w) -> std::optional<std::string> {
            return w ? w->poll_change() : std::nullopt;
        });
    // The result is discarded: text the channel does not accept is dropped, not tried again.
    if (text) (void)shared.clipboard_tx.try_send(std::move(*text));
}

void PresentLoop::refresh_title(ViewerClock::time_point now) {
    // The exchange stands first so that it runs in each pass. With the operands swapped, a flag
    // raised just as the interval expired would survive and cause a second refresh. It is also
    // cleared before the title is composed, so a toast set meanwhile triggers another.
    if (!shared.title_dirty.exchange(false) && now - title_timer < kTitleInterval) return;
    title_timer = now;
    window.set_title(compose_viewer_title(shared, back_w, back_h, tearing_supported, now));
}

std::pair<uint64_t, uint64_t> PresentLoop::take_picture(bool smooth, bool& redraw) {
    PacingPop popped = shared.pacing_queue.with(
        [&](FramePacingQueue& q) { return q.pop_next_for_present(smooth); });
    // redraw is left alone, so a resize or sharpness change noted earlier still draws.
    if (!popped.frame) return {0, popped.remaining};
    const Picture pic = shape_of(*popped.frame);
    // The viewport's lock is taken while video_size is held. Code that locks both must use this
    // order, or two threads could deadlock.
    shared.video_size.with([&](VideoSize& size) {
        if (size.width == pic.shown_width && size.height == pic.shown_height) return;
        size = {pic.shown_width, pic.shown_height};
        shared.viewport.set(compute_letterbox_viewport(back_w, back_h, size.width, size.height));
    });
    // Textures are kept while format and visible size match, so a steady stream creates them once.
    bool textures_ready = window.texture_format() == pic.format &&
                          window.texture_size() == std::pair{pic.shown_width, pic.shown_height};
    if (!textures_ready)
        textures_ready = window.create_textures(pic.format, pic.shown_width, pic.shown_height);
    if (textures_ready) upload(window, *popped.frame);
    // The flag describes the picture being drawn. Left true from an earlier one, it would switch
    // off the shader's sharpening for luma nobody sharpened.
    luma_sharpened = textures_ready && luma_sharpened_of(*popped.frame);
    redraw = true;
    // Read before the frame is moved back to the queue for reuse. The queue is locked a second
    // time for that, so the upload runs without holding up threads that use it.
    const uint64_t shown_timestamp = popped.frame->timestamp_us;
    shared.pacing_queue.with(
        [&](FramePacingQueue& q) { q.recycle_frame(std::move(*popped.frame)); });
    return {shown_timestamp, popped.remaining};
}

// Nothing new: sleep on the frame event.
void PresentLoop::idle(uint64_t remaining) {
    // More pictures are waiting, so the loop goes straight round to ask for the next.
    if (remaining > 0) return;
    platform::FrameEvent* frame_event = shared.frame_event.get();
    // Without an event there is nothing to sleep on, and a one millisecond pause keeps the loop
    // from spinning.
    if (!frame_event) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    // An event returned by the wait has left the queue, so it is handled here. The time limit lets
    // the loop look at the stop flag, title and clipboard even when nothing arrives.
    if (auto e = window.wait_event(kIdleWait, frame_event)) handle(*e);
}

void PresentLoop::draw_and_present(bool smooth, uint64_t shown_timestamp) {
    window.wait_previous_frame(smooth ? kSmoothFrameWait : kFastFrameWait);
    window.clear(kBackground[0], kBackground[1], kBackground[2]);
    const Viewport viewport = shared.viewport.copy();
    // Before the first texture exists only the background is presented.
    if (window.texture_format() != platform::TextureFormat::none) {
        const ColorParams p = shared.color_params.copy();
        const auto [tw, th] = window.texture_size();
        // The format and texel steps come from the actual texture, not from the stored
        // ColorParams, so they cannot lag behind a format or size change. A width of 1920 gives
        // 1/1920, and the minimum of 1 prevents a division by zero.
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
    // Called before present, because the back buffer's content is undefined after a swap.
    if (hooks && hooks->after_draw) hooks->after_draw(window, viewport);
    const int wanted_interval = smooth ? 1 : 0;
    if (wanted_interval != swap_interval) {
        window.set_swap_interval(wanted_interval);
        swap_interval = wanted_interval;
    }
    window.present();
    // A zero timestamp means this draw repeated the old picture, for instance after a resize, so
    // no picture is reported as presented.
    if (shown_timestamp && hooks && hooks->presented) hooks->presented(shown_timestamp);
}

}  // namespace

Status run_viewer_window(std::shared_ptr<ViewerShared> shared_ptr,
                         std::shared_ptr<std::atomic<bool>> audio_muted,
                         std::shared_ptr<gamepads::UniversalGamepadPoller> pad_poller,
                         bool fullscreen, const WindowHooks* hooks) {
    ViewerShared& shared = *shared_ptr;
    platform::MediaThreadPriority priority;
    auto opened = open_viewer_window();
    if (!opened) return std::move(opened).take_error();
    GlWindow& window = **opened;

    WindowUserCtx ctx;
    ctx.shared = shared_ptr;
    // A missing flag is replaced by a private one set to false, so the context holds a flag either
    // way.
    ctx.audio_muted =
        audio_muted ? std::move(audio_muted) : std::make_shared<std::atomic<bool>>(false);
    ctx.pad_poller = std::move(pad_poller);
    install_immersive_capture(window, shared);
    // Whatever happens below, the capture values never outlive the window.
    struct CaptureRemoval {
        // Covers the early return when a program fails to build. On the normal path the removal
        // below has already run, so it has to tolerate being called twice.
        ~CaptureRemoval() { remove_immersive_capture(); }
    } capture_removal;
    if (fullscreen) toggle_fullscreen(window, ctx);

    PresentLoop loop{window, ctx, shared, hooks};
    loop.software_gl = sharpen_on_cpu_for(window.renderer());
    std::tie(loop.back_w, loop.back_h) = back_buffer_size(window);
    // 1920x1080 is also the initial video_size. A first picture of that size is no change for
    // take_picture, so the letterbox must already be right here.
    shared.viewport.set(compute_letterbox_viewport(loop.back_w, loop.back_h, 1920, 1080));
    // Presenting without waiting for the refresh can only tear through to the
    // screen (variable refresh) when no compositing manager redraws it.
    const bool interval_zero = window.set_swap_interval(0);
    loop.tearing_supported = interval_zero && !window.compositing_manager_running();
    if (Status built = build_programs(window, loop.programs); !built) return built;
    // Shows the background at once, since the first picture may take a while.
    window.clear(kBackground[0], kBackground[1], kBackground[2]);
    window.present();

    // Starting from the current value keeps the first pass from seeing a change. The timers start
    // now, so the first title waits a full interval unless title_dirty is set.
    loop.last_sharpness = shared.color_params.copy().sharpness;
    loop.title_timer = loop.clipboard_timer = ViewerClock::now();
    loop.run();

    // Keyboard, mouse and pointer are given back while the window still exists; the locals are
    // destroyed only after the return.
    remove_immersive_capture();
    window.set_keyboard_grab(false);
    window.set_relative_mouse(false);
    window.confine_pointer(false);
    ctx.remote_cursor.reset();
    return ok();
}

}  // namespace vh::client
