// The viewer's popup menu: a borderless override-redirect SDL window at the
// pointer, drawn by SDL's software renderer (so the viewer's OpenGL context
// is never touched) with SDL_ttf, holding the pointer and keyboard grabs
// while it is open as X menus do, so that a click anywhere else dismisses it.
#include <SDL_syswm.h>
#include <SDL_ttf.h>
#include <X11/Xlib.h>
#undef Status

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/window_sdl_gl_internal.hpp"

namespace vh::platform {
namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kFontPoints = 14;
constexpr int kBorder = 1;
constexpr int kRowPadding = 5;
constexpr int kSeparatorHeight = 9;
constexpr int kCheckColumn = 26;
constexpr int kRightPadding = 22;
constexpr SDL_Color kText{20, 20, 20, 255};
constexpr SDL_Color kHighlightText{255, 255, 255, 255};

struct Row {
    int id = 0;
    int top = 0, height = 0;
    SDL_Texture* normal = nullptr;
    SDL_Texture* highlighted = nullptr;
    int text_w = 0, text_h = 0;
    bool checked = false;
};

struct PopupResources {
    TTF_Font* font = nullptr;
    bool ttf_started = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* check = nullptr;
    SDL_Texture* check_highlighted = nullptr;
    int check_w = 0, check_h = 0;
    std::vector<Row> rows;
    Display* display = nullptr;
    ::Window xwindow = 0;
    bool pointer_grabbed = false, keyboard_grabbed = false;

    ~PopupResources() {
        if (display) {
            if (pointer_grabbed) XUngrabPointer(display, CurrentTime);
            if (keyboard_grabbed) XUngrabKeyboard(display, CurrentTime);
            XFlush(display);
        }
        for (Row& r : rows) {
            if (r.normal) SDL_DestroyTexture(r.normal);
            if (r.highlighted) SDL_DestroyTexture(r.highlighted);
        }
        if (check) SDL_DestroyTexture(check);
        if (check_highlighted) SDL_DestroyTexture(check_highlighted);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        if (font) TTF_CloseFont(font);
        if (ttf_started) TTF_Quit();
    }
};

SDL_Texture* text_texture(SDL_Renderer* renderer, TTF_Font* font, const std::string& text,
                          SDL_Color colour, int* w, int* h) {
    if (text.empty()) return nullptr;
    SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text.c_str(), colour);
    if (!surface) return nullptr;
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
    if (w) *w = surface->w;
    if (h) *h = surface->h;
    SDL_FreeSurface(surface);
    return texture;
}

// Grabs take effect only once the window is viewable, and fail while another
// client holds a grab (a window manager may, for a moment): tried at once and
// then again on every pass of the menu's loop until both are held.
void try_grab_input(PopupResources& p) {
    if (p.pointer_grabbed && p.keyboard_grabbed) return;
    if (!p.display) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(p.window, &info) || info.subsystem != SDL_SYSWM_X11) return;
        p.display = info.info.x11.display;
        p.xwindow = info.info.x11.window;
    }
    if (!p.pointer_grabbed)
        p.pointer_grabbed =
            XGrabPointer(p.display, p.xwindow, False,
                         ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    if (!p.keyboard_grabbed)
        p.keyboard_grabbed = XGrabKeyboard(p.display, p.xwindow, False, GrabModeAsync,
                                           GrabModeAsync, CurrentTime) == GrabSuccess;
    XFlush(p.display);
}

void draw_menu(PopupResources& p, int width, int height, int hovered) {
    SDL_Renderer* r = p.renderer;
    SDL_SetRenderDrawColor(r, 120, 120, 120, 255);
    SDL_RenderClear(r);
    SDL_SetRenderDrawColor(r, 246, 246, 246, 255);
    const SDL_Rect inner{kBorder, kBorder, width - 2 * kBorder, height - 2 * kBorder};
    SDL_RenderFillRect(r, &inner);
    for (size_t i = 0; i < p.rows.size(); ++i) {
        const Row& row = p.rows[i];
        if (row.id == 0) {
            SDL_SetRenderDrawColor(r, 200, 200, 200, 255);
            const int y = row.top + row.height / 2;
            SDL_RenderDrawLine(r, kBorder + 4, y, width - kBorder - 5, y);
            continue;
        }
        const bool lit = int(i) == hovered;
        if (lit) {
            SDL_SetRenderDrawColor(r, 48, 100, 200, 255);
            const SDL_Rect band{kBorder, row.top, width - 2 * kBorder, row.height};
            SDL_RenderFillRect(r, &band);
        }
        if (row.checked) {
            SDL_Texture* mark = lit ? p.check_highlighted : p.check;
            if (mark) {
                const SDL_Rect at{kBorder + (kCheckColumn - p.check_w) / 2,
                                  row.top + (row.height - p.check_h) / 2, p.check_w, p.check_h};
                SDL_RenderCopy(r, mark, nullptr, &at);
            }
        }
        SDL_Texture* text = lit ? row.highlighted : row.normal;
        if (text) {
            const SDL_Rect at{kBorder + kCheckColumn, row.top + (row.height - row.text_h) / 2,
                              row.text_w, row.text_h};
            SDL_RenderCopy(r, text, nullptr, &at);
        }
    }
    SDL_RenderPresent(r);
}

int next_item(const std::vector<Row>& rows, int from, int step) {
    const int n = int(rows.size());
    int i = from;
    for (int tries = 0; tries < n; ++tries) {
        i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
        if (rows[size_t(i)].id != 0) return i;
    }
    return -1;
}

}  // namespace

std::string popup_menu_label(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            out += '&';
            ++i;
        }
    }
    return out;
}

namespace {

// The labels and the menu's size, from the font alone.
struct MenuLayout {
    std::vector<std::string> labels;
    int line = 0;
    int width = 0;
    int height = 0;
};

MenuLayout lay_out_menu(TTF_Font* font, const std::vector<PopupMenuItem>& items) {
    MenuLayout m;
    m.line = TTF_FontHeight(font);
    int text_width = 0;
    m.height = 2 * kBorder;
    for (const PopupMenuItem& item : items) {
        m.labels.push_back(popup_menu_label(item.text));
        int w = 0;
        if (item.id != 0 && TTF_SizeUTF8(font, m.labels.back().c_str(), &w, nullptr) == 0)
            text_width = std::max(text_width, w);
        m.height += item.id == 0 ? kSeparatorHeight : m.line + 2 * kRowPadding;
    }
    m.width = 2 * kBorder + kCheckColumn + text_width + kRightPadding;
    return m;
}

// On the screen the owner window is on, moved in where it would cross an edge.
SDL_Point place_on_screen(SDL_Window* owner, int x, int y, int width, int height) {
    SDL_Rect bounds{0, 0, 0, 0};
    const int display = SDL_GetWindowDisplayIndex(owner);
    if (display >= 0) SDL_GetDisplayBounds(display, &bounds);
    if (bounds.w > 0) {
        if (x + width > bounds.x + bounds.w) x = std::max(bounds.x, bounds.x + bounds.w - width);
        if (y + height > bounds.y + bounds.h) y = std::max(bounds.y, bounds.y + bounds.h - height);
    }
    return {x, y};
}

// A row for each item, with its two text pictures, and the check mark's.
void make_rows(PopupResources& p, const std::vector<PopupMenuItem>& items,
               const MenuLayout& layout) {
    int top = kBorder;
    for (size_t i = 0; i < items.size(); ++i) {
        Row row;
        row.id = items[i].id;
        row.checked = items[i].checked;
        row.top = top;
        row.height = row.id == 0 ? kSeparatorHeight : layout.line + 2 * kRowPadding;
        if (row.id != 0) {
            row.normal =
                text_texture(p.renderer, p.font, layout.labels[i], kText, &row.text_w, &row.text_h);
            row.highlighted = text_texture(p.renderer, p.font, layout.labels[i], kHighlightText,
                                           nullptr, nullptr);
        }
        top += row.height;
        p.rows.push_back(row);
    }
    p.check = text_texture(p.renderer, p.font, "\u2713", kText, &p.check_w, &p.check_h);
    p.check_highlighted =
        text_texture(p.renderer, p.font, "\u2713", kHighlightText, nullptr, nullptr);
}

// A key pressed in the menu: arrows move the highlight, Enter or Space take
// the highlighted row, Escape closes with nothing chosen (0).
void on_menu_key(SDL_Keycode key, const std::vector<Row>& rows, int& hovered, bool& dirty,
                 std::optional<int>& chosen) {
    switch (key) {
        case SDLK_UP:
            hovered = next_item(rows, hovered, -1);
            dirty = true;
            break;
        case SDLK_DOWN:
            hovered = next_item(rows, hovered, +1);
            dirty = true;
            break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_SPACE:
            if (hovered >= 0) chosen = rows[size_t(hovered)].id;
            break;
        case SDLK_ESCAPE:
            chosen = 0;
            break;
        default:
            break;
    }
}

// The open menu: its resources, where it is, and what the pointer and keys did.
struct OpenMenu {
    PopupResources p;
    int x = 0, y = 0, width = 0, height = 0;
    Uint32 popup_id = 0, owner_id = 0;
    int hovered = -1;
    bool dirty = true;
    bool captured = false;
    std::optional<int> chosen;
    std::string saved_auto_capture;

    // The row under the pointer: its index, -1 on a separator or the border,
    // -2 outside the menu.
    int row_at_pointer() const {
        int gx = 0, gy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        const int lx = gx - x, ly = gy - y;
        if (lx < 0 || ly < 0 || lx >= width || ly >= height) return -2;
        for (size_t i = 0; i < p.rows.size(); ++i)
            if (ly >= p.rows[i].top && ly < p.rows[i].top + p.rows[i].height)
                return p.rows[i].id != 0 ? int(i) : -1;
        return -1;
    }
};

// The window, its rows and the grabs; false when the menu cannot be made.
bool open_menu(OpenMenu& m, SDL_Window* owner, const std::vector<PopupMenuItem>& items,
               int screen_x, int screen_y) {
    PopupResources& p = m.p;
    if (TTF_Init() != 0) return false;
    p.ttf_started = true;
    p.font = TTF_OpenFont(kFontPath, kFontPoints);
    if (!p.font) return false;

    const MenuLayout layout = lay_out_menu(p.font, items);
    m.width = layout.width;
    m.height = layout.height;
    const SDL_Point at = place_on_screen(owner, screen_x, screen_y, m.width, m.height);
    m.x = at.x;
    m.y = at.y;
    p.window =
        SDL_CreateWindow("VellHarbor", m.x, m.y, m.width, m.height,
                         SDL_WINDOW_BORDERLESS | SDL_WINDOW_POPUP_MENU | SDL_WINDOW_ALWAYS_ON_TOP |
                             SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_HIDDEN);
    if (!p.window) return false;
    p.renderer = SDL_CreateRenderer(p.window, -1, SDL_RENDERER_SOFTWARE);
    if (!p.renderer) return false;
    // After the renderer, which may give SDL's window a new X window.
    set_x11_class(p.window, std::string(kPopupMenuClass));
    make_rows(p, items, layout);

    // SDL's own capture on a click would move the pointer grab away from the menu.
    const char* auto_capture = SDL_GetHint(SDL_HINT_MOUSE_AUTO_CAPTURE);
    m.saved_auto_capture = auto_capture ? auto_capture : "";
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    SDL_ShowWindow(p.window);
    SDL_RaiseWindow(p.window);
    for (int attempt = 0; attempt < 10 && !(p.pointer_grabbed && p.keyboard_grabbed); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        try_grab_input(p);
    }
    m.popup_id = SDL_GetWindowID(p.window);
    m.owner_id = SDL_GetWindowID(owner);
    // SDL drops button events outside a window unless that window holds
    // SDL's own mouse capture; the capture needs SDL's keyboard focus there.
    SDL_SetWindowInputFocus(p.window);
    return true;
}

// One event while the menu is open. The owner's events go to `others`.
void on_menu_event(OpenMenu& m, const SDL_Event& e, SDL_Window* owner, FrameEvent* frame_event,
                   const std::function<void(const WindowEvent&)>& others) {
    auto pass_on = [&] {
        if (auto ours = translate_sdl_event(e, owner, frame_event)) others(*ours);
    };
    switch (e.type) {
        case SDL_MOUSEMOTION: {
            const int at = m.row_at_pointer();
            const int lit = at >= 0 ? at : -1;
            if (lit != m.hovered) {
                m.hovered = lit;
                m.dirty = true;
            }
            return;
        }
        case SDL_MOUSEBUTTONDOWN:
            if (m.row_at_pointer() == -2) m.chosen = 0;
            return;
        case SDL_MOUSEBUTTONUP: {
            const int at = m.row_at_pointer();
            if (at >= 0) m.chosen = m.p.rows[size_t(at)].id;
            return;
        }
        case SDL_KEYDOWN:
            on_menu_key(e.key.keysym.sym, m.p.rows, m.hovered, m.dirty, m.chosen);
            return;
        case SDL_KEYUP:
        case SDL_TEXTINPUT:
        case SDL_MOUSEWHEEL:
            return;
        case SDL_WINDOWEVENT:
            // SDL lets go of every pointer and keyboard grab of its connection
            // when it sees a window of its own gain or lose the focus (ours
            // included): they are taken again on the next pass.
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
                e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                m.p.pointer_grabbed = m.p.keyboard_grabbed = false;
                if (m.captured) SDL_CaptureMouse(SDL_FALSE);
                m.captured = false;
            }
            if (e.window.windowID == m.popup_id) {
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED) m.dirty = true;
                return;
            }
            if (e.window.windowID == m.owner_id && e.window.event == SDL_WINDOWEVENT_CLOSE)
                m.chosen = 0;
            pass_on();
            return;
        case SDL_QUIT:
            m.chosen = 0;
            pass_on();
            return;
        default:
            // The frame wake-up (its pending mark cleared here) and the rest.
            pass_on();
            return;
    }
}

void close_menu(OpenMenu& m) {
    if (m.captured) SDL_CaptureMouse(SDL_FALSE);
    if (m.saved_auto_capture.empty())
        SDL_ResetHint(SDL_HINT_MOUSE_AUTO_CAPTURE);
    else
        SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, m.saved_auto_capture.c_str());
}

// How long the menu's loop sleeps when nothing is queued. The loop polls
// rather than waits: a wait would make SDL name the menu as the window to wake
// when another thread queues an event (the decoder's frame wake-up), and such
// a wake-up could reach the X server after the menu's window is gone.
constexpr std::chrono::milliseconds kMenuIdlePoll{4};

}  // namespace

std::optional<int> GlWindow::run_popup_menu(const std::vector<PopupMenuItem>& items, int screen_x,
                                            int screen_y, FrameEvent* frame_event,
                                            const std::function<void(const WindowEvent&)>& others,
                                            const std::atomic<bool>* cancel) {
    if (items.empty()) return 0;
    // Destroyed after the popup's resources (its grabs released, its window
    // gone): the viewer's context is current again whatever the popup did,
    // and the focus, which a menu never keeps from its window, comes back.
    struct ContextBack {
        State& s;
        ~ContextBack() {
            SDL_GL_MakeCurrent(s.window, s.context);
            SDL_SetWindowInputFocus(s.window);
        }
    } context_back{*s_};
    OpenMenu m;
    if (!open_menu(m, s_->window, items, screen_x, screen_y)) return std::nullopt;
    while (!m.chosen) {
        if (cancel && cancel->load()) {
            m.chosen = 0;
            break;
        }
        try_grab_input(m.p);
        if (!m.captured && SDL_GetKeyboardFocus() == m.p.window)
            m.captured = SDL_CaptureMouse(SDL_TRUE) == 0;
        if (m.dirty) {
            draw_menu(m.p, m.width, m.height, m.hovered);
            m.dirty = false;
        }
        SDL_Event e;
        if (SDL_PollEvent(&e) != 1) {
            std::this_thread::sleep_for(kMenuIdlePoll);
            continue;
        }
        on_menu_event(m, e, s_->window, frame_event, others);
    }
    close_menu(m);
    return m.chosen;
}

}  // namespace vh::platform
