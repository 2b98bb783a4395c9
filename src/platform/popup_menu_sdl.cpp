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
// client holds a grab: retried for a short while.
void grab_input(PopupResources& p) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(p.window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    p.display = info.info.x11.display;
    const ::Window w = info.info.x11.window;
    for (int attempt = 0; attempt < 40 && !(p.pointer_grabbed && p.keyboard_grabbed); ++attempt) {
        if (!p.pointer_grabbed)
            p.pointer_grabbed =
                XGrabPointer(p.display, w, False,
                             ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                             GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
        if (!p.keyboard_grabbed)
            p.keyboard_grabbed = XGrabKeyboard(p.display, w, False, GrabModeAsync, GrabModeAsync,
                                               CurrentTime) == GrabSuccess;
        if (!(p.pointer_grabbed && p.keyboard_grabbed))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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
    PopupResources p;
    if (TTF_Init() != 0) return std::nullopt;
    p.ttf_started = true;
    p.font = TTF_OpenFont(kFontPath, kFontPoints);
    if (!p.font) return std::nullopt;

    const MenuLayout layout = lay_out_menu(p.font, items);
    const int width = layout.width, height = layout.height;
    const SDL_Point at = place_on_screen(s_->window, screen_x, screen_y, width, height);
    const int x = at.x, y = at.y;
    p.window =
        SDL_CreateWindow("VellHarbor", x, y, width, height,
                         SDL_WINDOW_BORDERLESS | SDL_WINDOW_POPUP_MENU | SDL_WINDOW_ALWAYS_ON_TOP |
                             SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_HIDDEN);
    if (!p.window) return std::nullopt;
    p.renderer = SDL_CreateRenderer(p.window, -1, SDL_RENDERER_SOFTWARE);
    if (!p.renderer) return std::nullopt;
    // After the renderer, which may give SDL's window a new X window.
    set_x11_class(p.window, std::string(kPopupMenuClass));

    make_rows(p, items, layout);

    // SDL's own capture on a click would move the pointer grab away from the menu.
    const char* auto_capture = SDL_GetHint(SDL_HINT_MOUSE_AUTO_CAPTURE);
    const std::string saved_auto_capture = auto_capture ? auto_capture : "";
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    SDL_ShowWindow(p.window);
    SDL_RaiseWindow(p.window);
    grab_input(p);

    const Uint32 popup_id = SDL_GetWindowID(p.window);
    const Uint32 own_id = SDL_GetWindowID(s_->window);
    auto row_at_pointer = [&]() -> int {
        int gx = 0, gy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        const int lx = gx - x, ly = gy - y;
        if (lx < 0 || ly < 0 || lx >= width || ly >= height) return -2;  // outside
        for (size_t i = 0; i < p.rows.size(); ++i)
            if (ly >= p.rows[i].top && ly < p.rows[i].top + p.rows[i].height)
                return p.rows[i].id != 0 ? int(i) : -1;
        return -1;
    };

    int hovered = -1;
    std::optional<int> chosen;
    bool dirty = true;
    // SDL drops button events outside a window unless that window holds
    // SDL's own mouse capture; the capture needs SDL's keyboard focus there.
    SDL_SetWindowInputFocus(p.window);
    bool captured = false;
    while (!chosen) {
        if (cancel && cancel->load()) {
            chosen = 0;
            break;
        }
        if (!captured && SDL_GetKeyboardFocus() == p.window)
            captured = SDL_CaptureMouse(SDL_TRUE) == 0;
        if (dirty) {
            draw_menu(p, width, height, hovered);
            dirty = false;
        }
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 15) != 1) continue;
        switch (e.type) {
            case SDL_MOUSEMOTION: {
                const int at = row_at_pointer();
                const int lit = at >= 0 ? at : -1;
                if (lit != hovered) {
                    hovered = lit;
                    dirty = true;
                }
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
                if (row_at_pointer() == -2) chosen = 0;
                break;
            case SDL_MOUSEBUTTONUP: {
                const int at = row_at_pointer();
                if (at >= 0) chosen = p.rows[size_t(at)].id;
                break;
            }
            case SDL_KEYDOWN:
                on_menu_key(e.key.keysym.sym, p.rows, hovered, dirty, chosen);
                break;
            case SDL_KEYUP:
            case SDL_TEXTINPUT:
            case SDL_MOUSEWHEEL:
                break;
            case SDL_WINDOWEVENT:
                if (e.window.windowID == popup_id) {
                    if (e.window.event == SDL_WINDOWEVENT_EXPOSED) dirty = true;
                    break;
                }
                if (e.window.windowID == own_id && e.window.event == SDL_WINDOWEVENT_CLOSE)
                    chosen = 0;
                if (auto ours = translate_sdl_event(e, s_->window, frame_event)) others(*ours);
                break;
            case SDL_QUIT:
                chosen = 0;
                if (auto ours = translate_sdl_event(e, s_->window, frame_event)) others(*ours);
                break;
            default:
                // The frame wake-up (its pending mark cleared here) and the rest.
                if (auto ours = translate_sdl_event(e, s_->window, frame_event)) others(*ours);
                break;
        }
    }
    if (captured) SDL_CaptureMouse(SDL_FALSE);
    if (saved_auto_capture.empty())
        SDL_ResetHint(SDL_HINT_MOUSE_AUTO_CAPTURE);
    else
        SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, saved_auto_capture.c_str());
    return chosen;
}

}  // namespace vh::platform
