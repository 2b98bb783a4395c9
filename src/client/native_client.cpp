/*
 * Sets up a viewer session and splits it over two threads that meet in one ViewerShared. The
 * parsed target first seeds the label and the HTTP endpoint there, and is then moved with the
 * transport context into the network thread, while the calling thread stays in the window loop.
 * The window's return is what ends the session: it leads to the stop flag, the join and the
 * release of the frame event, in that order.
 */
#include "client/native_client.hpp"

#include "client/net_thread.hpp"
#include "gamepads/pad_poller.hpp"
#include "platform/sdl_init.hpp"
#include "platform/window_sdl_gl.hpp"
#include "util/thread.hpp"

namespace vh::client {

std::string initial_transport_label(const ConnectTarget& target) {
    if (const auto* code = std::get_if<ShortCodeTarget>(&target.value))
        return "VellCode " + code->code;
    if (std::holds_alternative<DirectTarget>(target.value)) return "UDP+FEC";
    // With the two cases above ruled out this must be a WsEndpoint; std::get throws if the variant
    // holds anything else.
    return std::get<WsEndpoint>(target.value).label;
}

std::optional<file_share::ResolvedEndpoint> initial_http_endpoint(const ConnectTarget& target) {
    if (const auto* d = std::get_if<DirectTarget>(&target.value))
        return file_share::ResolvedEndpoint{file_share::HttpEndpoint{d->host, d->tcp_port, false},
                                            d->pin};
    if (const auto* ws = std::get_if<WsEndpoint>(&target.value))
        return file_share::ResolvedEndpoint{file_share::HttpEndpoint{ws->host, ws->port, ws->tls},
                                            WsEndpoint::extract_pin(ws->path)};
    // A short code names no host yet, so the endpoint stays empty until resolve_short_code_target
    // finds one.
    return std::nullopt;
}

Status run_native_client(std::string_view target_text, uint16_t udp_port, std::string_view pin,
                         bool fullscreen,
                         std::shared_ptr<gamepads::UniversalGamepadPoller> pad_poller) {
    return run_native_client(target_text, udp_port, pin, fullscreen, std::move(pad_poller),
                             NativeClientOptions{});
}

Status run_native_client(std::string_view target_text, uint16_t udp_port, std::string_view pin,
                         bool fullscreen,
                         std::shared_ptr<gamepads::UniversalGamepadPoller> pad_poller,
                         NativeClientOptions options) {
    // Before the clipboard, the cursor readers or SDL open an X connection.
    platform::prepare_xlib_threads();
    ConnectTarget target = ConnectTarget::parse(target_text, pin, udp_port);
    auto [shared, channels] = make_viewer_shared();
    shared->frame_event = platform::FrameEvent::create();
    shared->transport_label.set(initial_transport_label(target));
    shared->host_http_endpoint.set(initial_http_endpoint(target));
    if (pad_poller) shared->pad_emulation.store(pad_poller->slot_emulation()[0]);
    if (options.watch_clipboard)
        shared->clipboard_watcher.set(std::make_unique<host::ClipboardWatcher>());
    // Runs before the network thread exists, so what the callback changes is in place when that
    // thread starts.
    if (options.on_shared) options.on_shared(shared);

    auto audio_muted = std::make_shared<std::atomic<bool>>(false);
    TransportContext ctx{
        shared,
        pad_poller,
        options.start_audio ? AudioPlayback::start() : std::make_unique<AudioPlayback>(),
        audio_muted,
        std::move(channels),
        std::move(options.deps)};

    auto net = try_spawn_named_thread("vellharbor-native-net",
                                      [target = std::move(target), ctx = std::move(ctx)]() mutable {
                                          // The lambda is mutable so that it can move its captures
                                          // on: the network thread alone owns the target and the
                                          // context from here.
                                          run_native_net(std::move(target), std::move(ctx));
                                      });
    if (!net) return fail("Failed spawning native client net thread: " + net.error());

    Status window =
        run_viewer_window(shared, audio_muted, pad_poller, fullscreen, options.window_hooks);
    // Must come before the join, also when the window failed to open: the network loop retries
    // until it sees this flag.
    shared->stop.store(true);
    net->join();
    // Only after the join, when the network thread can no longer be using the event.
    shared->frame_event.reset();
    return window;
}

}  // namespace vh::client
