/*
 * Turns the viewer's state into one line of title text in two steps. compose_viewer_title copies
 * the shared state into plain TitleInputs, and format_viewer_title builds the text from those
 * alone, without locks or a clock. Status text takes precedence over everything but a toast, then
 * comes the help line when statistics are off, then the full statistics line.
 */
#include "client/viewer_title.hpp"

#include <cmath>
#include <cstdio>

namespace vh::client {
namespace {

// One decimal turns 59.94 into "59.9". Even the largest float has 39 digits before the point, so
// the zero or one decimal used here fits the buffer; snprintf would cut off a longer text.
std::string fixed(float value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, double(value));
    return buffer;
}

// Each test relies on the ones before it. With keyboard and mouse both allowed there is no tag,
// even if the gamepad is not allowed; the gamepad right decides the tag only when both others are
// withheld.
std::string rights_tag(const TitleInputs& in) {
    if (in.allow_keyboard && in.allow_mouse) return "";
    if (in.allow_keyboard) return " [KHÓA CHUỘT]";
    if (in.allow_mouse) return " [KHÓA PHÍM]";
    return in.allow_gamepad ? " [CHỈ TAY CẦM]" : " [CHỈ XEM]";
}

// A forced mode wins over whatever the host reported. In automatic mode the tag appears while no
// host cursor is known or when it has no shape.
std::string cursor_tag(const TitleInputs& in) {
    if (in.cursor_mode == 1) return " [CUR:HIDE]";
    if (in.cursor_mode == 2) return " [CUR:SHOW]";
    return !in.host_cursor_known || in.host_cursor_shapeless ? " [CUR:AUTO-HIDE]" : "";
}

}  // namespace

std::string format_viewer_title(const TitleInputs& in) {
    std::string title;
    // The toast is a prefix, so it shows in front of whichever of the three forms follows.
    if (in.toast) title = "[★ " + *in.toast + "]  |  ";
    if (!in.status_text.empty()) {
        title += "VellHarbor Native [" + in.transport_label + "]  |  " + in.status_text;
        return title;
    }
    if (!in.show_stats) {
        title += kHelpTitle;
        return title;
    }
    const float cas = std::round(in.sharpness * 100.0f);
    // Converting a negative float to unsigned is undefined, so negative values and NaN become 0
    // before the cast. A sharpness of 0.2 shows as 20.
    const uint32_t cas_percent = cas > 0 ? uint32_t(cas) : 0u;
    const char* present = in.smooth_vsync        ? " [VSYNC]"
                          : in.tearing_supported ? " [VRR]"
                                                 : " [FAST]";
    // The bitrate is divided as an integer, so 25500 kbps shows as 25 Mbps.
    title += "VellHarbor [" + in.transport_label + " · " + std::to_string(in.back_width) + "x" +
             std::to_string(in.back_height) + "]  |  " + fixed(in.fps, 1) + " FPS · RTT " +
             fixed(in.rtt_ms, 0) + "ms · Dec " + fixed(in.decode_ms, 1) + "ms · " + in.codec_label +
             " · CAS " + std::to_string(cas_percent) + "% · " +
             std::to_string(in.bitrate_kbps / 1000) + " Mbps · FEC +" +
             std::to_string(in.fec_recovered) +
             " · Pad:" + (in.pad_emulation == 0 ? "Xbox360" : "DS4") + present +
             (in.relative_mouse_active ? " [FPS-MOUSE]" : "") + cursor_tag(in) +
             (in.kbm_enabled ? " [KBM->PAD]" : "") + (in.immersive ? " [IMMERSIVE]" : "") +
             rights_tag(in) + "  (Ctrl+Alt+Shift+N: Menu)";
    return title;
}

std::string compose_viewer_title(ViewerShared& shared, uint32_t back_width, uint32_t back_height,
                                 bool tearing_supported, ViewerClock::time_point now) {
    TitleInputs in;
    // The age test and the removal happen under one lock, so a newer toast set by another thread
    // cannot be erased in between. A toast stamped slightly after `now` has a negative age and is
    // shown.
    in.toast = shared.toast.with([&](std::optional<Toast>& t) -> std::optional<std::string> {
        if (!t) return std::nullopt;
        if (now - t->since >= kToastDuration) {
            t.reset();
            return std::nullopt;
        }
        return t->text;
    });
    // Each field is locked or loaded on its own, so one title can mix values from slightly
    // different moments.
    in.status_text = shared.status_text.copy();
    in.transport_label = shared.transport_label.copy();
    in.show_stats = relaxed(shared.show_stats);
    in.back_width = back_width;
    in.back_height = back_height;
    in.fps = shared.fps.copy();
    in.rtt_ms = shared.rtt_ms.copy();
    in.decode_ms = shared.decode_ms.copy();
    in.codec_label = shared.codec_label.copy();
    in.sharpness = shared.color_params.copy().sharpness;
    in.bitrate_kbps = relaxed(shared.bitrate_kbps);
    in.fec_recovered = relaxed(shared.fec_recovered);
    in.pad_emulation = relaxed(shared.pad_emulation);
    in.smooth_vsync = relaxed(shared.smooth_vsync);
    in.tearing_supported = tearing_supported;
    in.relative_mouse_active = relaxed(shared.relative_mouse_active);
    in.cursor_mode = relaxed(shared.cursor_mode);
    in.host_cursor_known = relaxed(shared.host_cursor_known);
    in.host_cursor_shapeless = relaxed(shared.host_cursor_shapeless);
    in.kbm_enabled = shared.kbm_mapper.with([](KbmPad& k) { return k.mapper.enabled; });
    in.immersive = relaxed(shared.immersive);
    in.allow_keyboard = relaxed(shared.allow_keyboard);
    in.allow_mouse = relaxed(shared.allow_mouse);
    in.allow_gamepad = relaxed(shared.allow_gamepad);
    return format_viewer_title(in);
}

}  // namespace vh::client
