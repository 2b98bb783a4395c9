/*
 * Carries local input to the host or to the pad mapper. Most events go through send_input_event,
 * which first retries waiting releases, so a release keeps its place ahead of later input.
 * held_keys and captured_buttons record what is down, letting release_all_held_inputs undo it
 * later. Captured immersive keys use a separate sender but share the held record and the waiting
 * list. The mapper's enabled flag is looked up at each event, so code that flips it must release
 * held input first.
 */
#include "client/viewer_input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vh::client {

std::atomic<bool> IMMERSIVE_ACTIVE{false};
// Compared by address with the window that received the key, so while it is null no window
// captures.
std::atomic<const platform::GlWindow*> IMMERSIVE_WINDOW{nullptr};

ImmersiveKeySender& IMMERSIVE_KEY_TX() {
    // Made on first use, so it exists whichever window or test comes first.
    static ImmersiveKeySender sender;
    return sender;
}

namespace {

using protocol::Key;
using protocol::MouseButton;
using protocol::MouseKbEvent;

// Motion and wheel events count as no release, so they are dropped rather than kept when the
// channel is full.
bool is_release(const MouseKbEvent& e) {
    if (const auto* k = std::get_if<Key>(&e)) return !k->down;
    if (const auto* b = std::get_if<MouseButton>(&e)) return !b->down;
    return false;
}

void keep_release(WindowUserCtx& ctx, MouseKbEvent event) {
    // The limit bounds the list: once it is reached, further releases are not stored.
    if (ctx.pending_releases.size() < kPendingReleaseLimit)
        ctx.pending_releases.push_back(std::move(event));
}

bool mapper_enabled(ViewerShared& shared) {
    return shared.kbm_mapper.with([](KbmPad& p) { return p.mapper.enabled; });
}

void send_key(WindowUserCtx& ctx, uint16_t vk, uint16_t scan, bool down, bool extended) {
    send_input_event(ctx, Key{vk, scan, down, extended});
}

// A held key taken out of the record and its release sent.
void release_held(WindowUserCtx& ctx, uint16_t sent_vk) {
    auto it = ctx.held_keys.find(sent_vk);
    if (it == ctx.held_keys.end()) return;
    const HeldKey key = it->second;
    ctx.held_keys.erase(it);
    send_key(ctx, sent_vk, key.scan, false, key.extended);
}

}  // namespace

void flush_pending_releases(WindowUserCtx& ctx) {
    auto& pending = ctx.pending_releases;
    size_t sent = 0;
    while (sent < pending.size()) {
        // The entry is passed without a move, so it is still intact in the list if the channel
        // turns out to be full.
        auto result = ctx.shared->input_tx.try_send(pending[sent]);
        if (result.status == SendStatus::full) break;
        ++sent;  // sent, or the transport is gone and nothing will ever be sent
    }
    pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(sent));
}

void send_input_event(WindowUserCtx& ctx, MouseKbEvent event) {
    flush_pending_releases(ctx);
    const bool release = is_release(event);
    // Still waiting after the flush means the channel is full. A new release joins the end of the
    // list, keeping the order.
    if (!ctx.pending_releases.empty()) {
        if (release) keep_release(ctx, std::move(event));
        return;
    }
    auto result = ctx.shared->input_tx.try_send(std::move(event));
    // The event was moved into try_send, so on a full channel it has to be taken back from the
    // result.
    if (result.status == SendStatus::full && release)
        keep_release(ctx, std::move(*result.returned));
}

void release_all_held_inputs(platform::GlWindow& window, WindowUserCtx& ctx) {
    ViewerShared& shared = *ctx.shared;
    if (ctx.captured_buttons != 0) {
        const bool mapper = mapper_enabled(shared);
        for (uint8_t n = 0; n < 5; ++n) {
            if (!(ctx.captured_buttons & (1u << n))) continue;
            // Mirrors the routing in handle_mouse_button. With left and middle held (bits 0 and
            // 2), the mapper clears its left button and nothing is sent for the middle one, whose
            // press it had swallowed; without the mapper both releases go to the host.
            if (mapper && n <= 1) {
                shared.kbm_mapper.with([n](KbmPad& p) {
                    (n == 0 ? p.mapper.left_button : p.mapper.right_button) = false;
                });
            } else if (!(mapper && n == 2)) {
                send_input_event(ctx, MouseButton{n, false});
            }
        }
        ctx.captured_buttons = 0;
        window.capture_mouse(false);
    }
    if (!ctx.held_keys.empty()) {
        const bool mapper = mapper_enabled(shared);
        auto keys = std::exchange(ctx.held_keys, {});
        for (const auto& [sent_vk, key] : keys) {
            // A captured key went to the host even with the mapper on, so its release has to go
            // there too.
            if (mapper && !key.from_capture) {
                // The mapper knows keys by the message's generic code, the host by the
                // side-specific one that keys the record.
                shared.kbm_mapper.with([&](KbmPad& p) { p.mapper.set_key(key.vk, false); });
            } else {
                send_key(ctx, sent_vk, key.scan, false, key.extended);
            }
        }
    }
}

protocol::MouseMoveAbs abs_pos_for_point(const Viewport& v, int x, int y) {
    // With the viewport at x 111 and 1778 wide, client x 1000 gives 889 / 1778 = 0.5, and x 50
    // turns negative and is clamped to 0. The max avoids dividing by zero for an empty viewport.
    const float nx = (float(x) - v.x) / std::max(v.width, 1.0f);
    const float ny = (float(y) - v.y) / std::max(v.height, 1.0f);
    return {std::clamp(nx, 0.0f, 1.0f), std::clamp(ny, 0.0f, 1.0f)};
}

void send_absolute_pointer(WindowUserCtx& ctx, int x, int y) {
    const Viewport viewport = ctx.shared->viewport.copy();
    send_input_event(ctx, abs_pos_for_point(viewport, x, y));
}

void forward_key_press(WindowUserCtx& ctx, const KeyMessage& m) {
    const SentKey sent = sent_key_for(m);
    // Recorded before the routing is known, so a key the mapper takes can be let go as well. The
    // side-specific code keeps left and right Shift as two entries, and a repeat overwrites its
    // own entry.
    ctx.held_keys[sent.vk] = HeldKey{m.vk, m.scan, sent.extended, false};
    ViewerShared& shared = *ctx.shared;
    const bool taken_by_mapper = shared.kbm_mapper.with([&](KbmPad& p) {
        if (!p.mapper.enabled) return false;
        p.mapper.set_key(m.vk, true);
        return true;
    });
    if (!taken_by_mapper) send_key(ctx, sent.vk, m.scan, true, sent.extended);
}

void forward_key_release(WindowUserCtx& ctx, const KeyMessage& m,
                         const platform::KeyboardState& keys) {
    const SentKey sent = sent_key_for(m);
    ctx.held_keys.erase(sent.vk);
    ViewerShared& shared = *ctx.shared;
    const bool taken_by_mapper = shared.kbm_mapper.with([&](KbmPad& p) {
        if (!p.mapper.enabled) return false;
        p.mapper.set_key(m.vk, false);
        return true;
    });
    // The repairs below concern keys held at the host, so they are skipped when the mapper took
    // the release.
    if (taken_by_mapper) return;
    send_key(ctx, sent.vk, m.scan, false, sent.extended);
    // AltGr is reported as left Ctrl plus right Alt, and the Ctrl release may
    // never come; the other Shift's release may be lost while both are down.
    if ((m.vk == kVkMenu || m.vk == kVkRMenu) && !keys.left_ctrl) release_held(ctx, kVkLControl);
    if (m.vk == kVkShift) {
        // Example: left Shift goes up while right Shift is recorded as held but physically up;
        // right Shift is then released too. Without a record release_held sends nothing.
        const uint16_t other = sent.vk == kVkLShift ? kVkRShift : kVkLShift;
        const bool other_down = other == kVkRShift ? keys.right_shift : keys.left_shift;
        if (!other_down) release_held(ctx, other);
    }
}

void handle_mouse_button(platform::GlWindow& window, WindowUserCtx& ctx, uint8_t button, bool down,
                         int x, int y) {
    if (button > 4) return;
    ViewerShared& shared = *ctx.shared;
    // The position goes first, so the host's pointer is in place when the click arrives.
    if (!ctx.relative_mode()) send_absolute_pointer(ctx, x, y);
    const uint8_t bit = uint8_t(1u << button);
    if (down) {
        // Capture spans from the first button down to the last one up: with left down, right down,
        // left up, right up, it ends at the fourth event. A release without a recorded press
        // leaves the capture alone.
        if (ctx.captured_buttons == 0) window.capture_mouse(true);
        ctx.captured_buttons |= bit;
    } else {
        const bool was_set = (ctx.captured_buttons & bit) != 0;
        ctx.captured_buttons &= uint8_t(~bit);
        if (was_set && ctx.captured_buttons == 0) window.capture_mouse(false);
    }
    // With the pad mapper on, left and right drive the triggers and the
    // middle button belongs to nobody; the extra buttons still reach the host.
    const bool taken_by_mapper = button <= 2 && shared.kbm_mapper.with([&](KbmPad& p) {
        if (!p.mapper.enabled) return false;
        if (button == 0) p.mapper.left_button = down;
        if (button == 1) p.mapper.right_button = down;
        return true;
    });
    if (!taken_by_mapper) send_input_event(ctx, MouseButton{button, down});
}

void handle_relative_motion(WindowUserCtx& ctx, int dx, int dy) {
    if (dx == 0 && dy == 0) return;
    const bool taken_by_mapper = ctx.shared->kbm_mapper.with([&](KbmPad& p) {
        if (!p.mapper.enabled) return false;
        p.mapper.add_mouse_delta(dx, dy);
        return true;
    });
    if (!taken_by_mapper) send_input_event(ctx, protocol::MouseMoveRel{dx, dy});
}

int16_t wheel_units(float notches) {
    // Half a notch gives 60 units; 300 notches would give 36000 and are held at 32767.
    const double units = std::round(double(notches) * 120.0);
    // Has to come before the cast, since clamp lets NaN through and converting it to an integer is
    // undefined.
    if (!(units == units)) return 0;  // NaN
    return int16_t(std::clamp(units, double(std::numeric_limits<int16_t>::min()),
                              double(std::numeric_limits<int16_t>::max())));
}

void handle_wheel(WindowUserCtx& ctx, float notches_x, float notches_y) {
    const int16_t dy = wheel_units(notches_y), dx = wheel_units(notches_x);
    // Movement of less than 1/240 notch on both axes rounds to zero and sends nothing.
    if (dx == 0 && dy == 0) return;
    send_input_event(ctx, protocol::MouseWheel{dy, dx});
}

bool capture_immersive_key(const platform::GlWindow& window, WindowUserCtx& ctx,
                           const KeyMessage& m, bool down, const platform::KeyboardState& keys) {
    if (!IMMERSIVE_ACTIVE.load()) return false;
    if (IMMERSIVE_WINDOW.load() != &window || !ctx.focused) return false;
    if (!immersive_captures(m.vk, keys.ctrl, keys.alt, keys.shift)) return false;
    // Through the held record, so that losing the focus releases a captured
    // key whose release never came (or could not be sent).
    if (down)
        ctx.held_keys[m.vk] = HeldKey{m.vk, m.scan, m.extended, true};
    else
        ctx.held_keys.erase(m.vk);
    ImmersiveKeySender& tx = IMMERSIVE_KEY_TX();
    // Only tries the lock, so the window thread does not wait for its holder. The key still counts
    // as taken, which keeps the caller from treating it as an ordinary key.
    std::unique_lock lock(tx.mutex, std::try_to_lock);
    if (!lock.owns_lock() || !tx.sender) return true;  // swallowed unsent
    flush_pending_releases(ctx);
    // Captured keys leave by another sender, so this check is what stops them from overtaking a
    // waiting release. A captured release that has to wait later goes out through input_tx with
    // the others.
    if (!ctx.pending_releases.empty()) {
        if (!down) keep_release(ctx, Key{m.vk, m.scan, down, m.extended});
        return true;
    }
    auto result = tx.sender->try_send(Key{m.vk, m.scan, down, m.extended});
    if (result.status == SendStatus::full && !down) keep_release(ctx, std::move(*result.returned));
    return true;
}

void sync_keyboard_grab(platform::GlWindow& window, WindowUserCtx& ctx) {
    // SDL grabs only for the window it sees focused; until it does, the grab
    // waits for the focus event, which runs this again.
    const bool wanted = IMMERSIVE_ACTIVE.load() && ctx.focused && window.has_keyboard_focus();
    // keyboard_grabbed remembers the last request, so repeated calls reach the window only when
    // the wanted state changes.
    if (wanted == ctx.keyboard_grabbed) return;
    window.set_keyboard_grab(wanted);
    ctx.keyboard_grabbed = wanted;
}

}  // namespace vh::client
