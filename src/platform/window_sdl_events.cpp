// SDL's events in the window's own terms, and the keyboard state.
#include <tuple>

#include "platform/window_sdl_gl_internal.hpp"

namespace vh::platform {

// Window points to drawable pixels (equal on X11, scaled elsewhere).
static std::pair<int, int> to_drawable(SDL_Window* window, int x, int y) {
    // Multiplies before dividing to keep the integer precision: x = 101 in a window 800 wide with
    // a 1200 pixel drawable gives 121200 / 800 = 151. A zero window size passes the coordinate
    // through.
    int ww = 1, wh = 1, dw = 1, dh = 1;
    SDL_GetWindowSize(window, &ww, &wh);
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    return {ww > 0 ? x * dw / ww : x, wh > 0 ? y * dh / wh : y};
}

// Works from the modifier mask an event carries. KMOD_CTRL, KMOD_SHIFT and KMOD_ALT cover both
// sides, so one key of the pair is enough.
static KeyboardState keyboard_state_of(Uint16 mod) {
    KeyboardState k;
    k.left_ctrl = (mod & KMOD_LCTRL) != 0;
    k.left_shift = (mod & KMOD_LSHIFT) != 0;
    k.right_shift = (mod & KMOD_RSHIFT) != 0;
    k.ctrl = (mod & KMOD_CTRL) != 0;
    k.shift = (mod & KMOD_SHIFT) != 0;
    k.alt = (mod & KMOD_ALT) != 0;
    k.num_lock = (mod & KMOD_NUM) != 0;
    return k;
}

// Reads the keys as SDL knows them now, which moves on only as SDL processes events; key events
// use keyboard_state_of() instead.
static KeyboardState read_keyboard_state() {
    int count = 0;
    const Uint8* keys = SDL_GetKeyboardState(&count);
    auto down = [&](SDL_Scancode sc) { return keys && int(sc) < count && keys[sc] != 0; };
    KeyboardState k;
    k.left_ctrl = down(SDL_SCANCODE_LCTRL);
    k.left_shift = down(SDL_SCANCODE_LSHIFT);
    k.right_shift = down(SDL_SCANCODE_RSHIFT);
    k.ctrl = k.left_ctrl || down(SDL_SCANCODE_RCTRL);
    k.shift = k.left_shift || k.right_shift;
    k.alt = down(SDL_SCANCODE_LALT) || down(SDL_SCANCODE_RALT);
    // Num Lock is a toggle: the key array would only tell whether the key is held, so the modifier
    // state is asked.
    k.num_lock = (SDL_GetModState() & KMOD_NUM) != 0;
    return k;
}

// Every path returns an event. One that is of no interest comes back as a default WindowEvent,
// which tells the caller that something was taken from the queue, as opposed to the queue being
// empty.
std::optional<WindowEvent> translate_sdl_event(const SDL_Event& e, SDL_Window* window,
                                               FrameEvent* frame_event) {
    WindowEvent out;
    // The type was registered at run time, so it can't be a case label below.
    if (frame_event && e.type == frame_event->event_type()) {
        // Lets FrameEvent::signal() push again. Done before the caller handles the frame, so a
        // frame signalled meanwhile gets a wake-up of its own.
        frame_event->clear_pending();
        out.kind = WindowEvent::Kind::frame_ready;
        return out;
    }
    switch (e.type) {
        case SDL_QUIT:
            out.kind = WindowEvent::Kind::quit;
            return out;
        case SDL_WINDOWEVENT:
            // Window events for another window of the process are reported as nothing of interest.
            if (e.window.windowID != SDL_GetWindowID(window)) return out;
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    out.kind = WindowEvent::Kind::close;
                    return out;
                case SDL_WINDOWEVENT_SIZE_CHANGED: {
                    int w = 0, h = 0;
                    // The size is asked in drawable pixels, the unit of GL viewports; the event's
                    // own data holds window points.
                    SDL_GL_GetDrawableSize(window, &w, &h);
                    out.kind = WindowEvent::Kind::resized;
                    out.width = uint32_t(w > 0 ? w : 0);
                    out.height = uint32_t(h > 0 ? h : 0);
                    return out;
                }
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    out.kind = WindowEvent::Kind::focus_gained;
                    return out;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    out.kind = WindowEvent::Kind::focus_lost;
                    return out;
                default:
                    return out;
            }
        case SDL_MOUSEMOTION: {
            out.kind = WindowEvent::Kind::mouse_motion;
            std::tie(out.x, out.y) = to_drawable(window, e.motion.x, e.motion.y);
            // Relative motion is passed on as SDL reports it, without the scaling the position
            // gets.
            out.dx = e.motion.xrel;
            out.dy = e.motion.yrel;
            return out;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            out.kind =
                e.type == SDL_KEYDOWN ? WindowEvent::Kind::key_down : WindowEvent::Kind::key_up;
            out.scancode = static_cast<uint16_t>(e.key.keysym.scancode);
            out.repeat = e.key.repeat != 0;
            // The modifiers as they were when this key event came, not after
            // every event SDL has read since (a quickly typed chord would
            // otherwise show its modifiers already released).
            out.keys = keyboard_state_of(e.key.keysym.mod);
            return out;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // SDL numbers left, middle, right, X1, X2 from 1.
            static constexpr uint8_t kOurs[] = {0, 2, 1, 3, 4};
            // Guards the table index. Left 1 becomes 0, middle 2 becomes 2, right 3 becomes 1, and
            // X1 and X2 become 3 and 4.
            if (e.button.button < 1 || e.button.button > 5) return out;
            out.kind = e.type == SDL_MOUSEBUTTONDOWN ? WindowEvent::Kind::button_down
                                                     : WindowEvent::Kind::button_up;
            out.button = kOurs[e.button.button - 1];
            out.clicks = e.button.clicks;
            std::tie(out.x, out.y) = to_drawable(window, e.button.x, e.button.y);
            return out;
        }
        case SDL_MOUSEWHEEL: {
            out.kind = WindowEvent::Kind::wheel;
            // A flipped wheel reports reversed signs; multiplying by -1 brings both axes back to
            // the usual direction. The precise values keep fractions of a notch.
            const float sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            out.wheel_x = sign * e.wheel.preciseX;
            out.wheel_y = sign * e.wheel.preciseY;
            return out;
        }
        case SDL_DROPBEGIN:
            out.kind = WindowEvent::Kind::drop_begin;
            return out;
        case SDL_DROPFILE:
            out.kind = WindowEvent::Kind::drop_file;
            if (e.drop.file) {
                out.path = e.drop.file;
                // SDL hands the string over to the receiver, so it is freed once copied into
                // `path`.
                SDL_free(e.drop.file);
            }
            return out;
        case SDL_DROPTEXT:
            // Dropped text isn't used, but its string still has to be freed here.
            if (e.drop.file) SDL_free(e.drop.file);
            return out;
        case SDL_DROPCOMPLETE:
            out.kind = WindowEvent::Kind::drop_complete;
            return out;
        default:
            return out;
    }
}

// A snapshot for use outside key events, which bring their own modifiers in `keys`.
KeyboardState GlWindow::keyboard_state() const {
    return read_keyboard_state();
}

}  // namespace vh::platform
