// The whole viewer window on a private Xvfb, typed into and clicked with
// XTest as a person would: keys reach the input channel as the host expects
// them, focus loss releases what is held, the quick menu is picked from with
// keys and the pointer, the immersive capture grabs the keyboard and sends
// the desktop's own combinations, the hotkey guide opens twice, and the
// quick menu is opened and picked from thirty times in a row, with and
// without a window manager, while a decoder's wake-ups keep coming.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "client/hotkey_guide.hpp"
#include "client/viewer_window.hpp"
#include "eventually.hpp"
#include "platform/sdl_init.hpp"
#include "private_display.hpp"
// Xlib's macros (None, Bool, Status) come after everything else.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vh::client {
namespace {

using namespace std::chrono_literals;
using protocol::Key;
using protocol::MouseButton;
using protocol::MouseKbEvent;
using vh::testing::eventually;

// Another X client: finds windows, focuses them, and types and clicks through XTest.
class XDriver {
  public:
    // Windows come and go while the driver looks at them (the menu closes, a
    // guide's box goes): a request about a window just destroyed fails, and
    // the program's own handler records that as it does for any connection.
    XDriver() { d_ = XOpenDisplay(vh::testing::private_display().c_str()); }
    ~XDriver() {
        if (other_) XDestroyWindow(d_, other_);
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }

    std::vector<Window> windows_of_class(const std::string& cls) {
        return top_levels([&](Window w) {
            XClassHint hint{};
            bool match = false;
            if (XGetClassHint(d_, w, &hint)) {
                match = hint.res_class && cls == hint.res_class;
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
            return match;
        });
    }
    std::vector<Window> windows_titled(const std::string& title) {
        return top_levels([&](Window w) { return this->title(w) == title; });
    }
    std::string title(Window w) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 4096, False,
                               XInternAtom(d_, "UTF8_STRING", False), &type, &format, &items,
                               &after, &data) == Success &&
            data) {
            out.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
        return out;
    }
    struct Box {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Box box(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, w, &a);
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }
    Window focused_window() {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(d_, &w, &revert);
        return w;
    }
    void focus(Window w) {
        XSetInputFocus(d_, w, RevertToParent, CurrentTime);
        XSync(d_, False);
    }
    // A window of our own to take the focus away to.
    void focus_elsewhere() {
        if (!other_) {
            other_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 1500, 900, 50, 50, 0, 0, 0);
            XMapWindow(d_, other_);
            XSync(d_, False);
            eventually([&] {
                XWindowAttributes a{};
                XGetWindowAttributes(d_, other_, &a);
                return a.map_state == IsViewable;
            });
        }
        focus(other_);
    }
    void move(int x, int y) {
        XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
        XSync(d_, False);
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down, CurrentTime);
        XSync(d_, False);
    }
    void tap(KeySym sym) {
        key(sym, true);
        key(sym, false);
    }
    // Modifiers held around one key, as a hotkey is typed.
    void chord(std::initializer_list<KeySym> modifiers, KeySym sym) {
        for (KeySym m : modifiers) key(m, true);
        tap(sym);
        for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) key(*it, false);
    }
    void move_by(int dx, int dy) {
        XTestFakeRelativeMotionEvent(d_, dx, dy, CurrentTime);
        XSync(d_, False);
    }
    void button(unsigned n, bool down) {
        XTestFakeButtonEvent(d_, n, down, CurrentTime);
        XSync(d_, False);
    }
    // Someone else holds the keyboard when our own grab fails.
    bool keyboard_grabbed_elsewhere() {
        const int r = XGrabKeyboard(d_, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync,
                                    CurrentTime);
        if (r == GrabSuccess) XUngrabKeyboard(d_, CurrentTime);
        XSync(d_, False);
        return r == AlreadyGrabbed;
    }
    void close(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d_, w, False, NoEventMask, &e);
        XFlush(d_);
    }

  private:
    // The root's children, and under a window manager the clients inside its frames.
    template <class Pred>
    std::vector<Window> top_levels(Pred pred) {
        std::vector<Window> found;
        search(DefaultRootWindow(d_), 2, pred, found);
        return found;
    }
    template <class Pred>
    void search(Window parent_window, int depth, Pred& pred, std::vector<Window>& found) {
        Window root_return, parent;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d_, parent_window, &root_return, &parent, &children, &count)) return;
        for (unsigned i = 0; i < count; ++i) {
            if (pred(children[i]))
                found.push_back(children[i]);
            else if (depth > 1)
                search(children[i], depth - 1, pred, found);
        }
        if (children) XFree(children);
    }

    Display* d_ = nullptr;
    Window other_ = 0;
};

// The keys of the input channel, in order; other events are skipped.
class KeysSeen {
  public:
    explicit KeysSeen(ViewerChannels& c) : channels_(c) {}
    // Waits for `count` more events of the wanted kinds.
    std::vector<MouseKbEvent> next(size_t count, bool buttons_too = false) {
        std::vector<MouseKbEvent> out;
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (out.size() < count && std::chrono::steady_clock::now() < until) {
            auto e = channels_.input_rx.recv(50ms);
            if (!e) continue;
            if (std::holds_alternative<Key>(*e) ||
                (buttons_too && std::holds_alternative<MouseButton>(*e)))
                out.push_back(*e);
        }
        return out;
    }
    // Reads until every one of `wanted` has come (in any order).
    void until(std::vector<MouseKbEvent> wanted) {
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        while (!wanted.empty() && std::chrono::steady_clock::now() < give_up) {
            auto e = channels_.input_rx.recv(50ms);
            if (!e) continue;
            auto it = std::find(wanted.begin(), wanted.end(), *e);
            if (it != wanted.end()) wanted.erase(it);
        }
        if (!wanted.empty()) ADD_FAILURE() << wanted.size() << " expected events never came";
    }
    // Adds up relative moves until they reach (dx, dy); also counts the
    // absolute positions seen meanwhile.
    std::pair<std::pair<int, int>, int> motion_until(int dx, int dy) {
        std::pair<int, int> sum{0, 0};
        int absolute = 0;
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        while (sum != std::pair{dx, dy} && std::chrono::steady_clock::now() < give_up) {
            auto e = channels_.input_rx.recv(50ms);
            if (!e) continue;
            if (const auto* m = std::get_if<protocol::MouseMoveRel>(&*e)) {
                sum.first += m->dx;
                sum.second += m->dy;
            }
            absolute += std::holds_alternative<protocol::MouseMoveAbs>(*e);
        }
        return {sum, absolute};
    }
    void drain() {
        while (channels_.input_rx.try_recv()) {
        }
    }

  private:
    ViewerChannels& channels_;
};

class ViewerUnderXTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VH_REQUIRE_PRIVATE_DISPLAY();
        setenv("DISPLAY", vh::testing::private_display().c_str(), 1);
        platform::prepare_xlib_threads();
    }

    // The window runs on this thread; `body` drives it from another and the
    // window closes when it returns.
    void run(std::function<void(XDriver&, Window, ViewerShared&, KeysSeen&)> body) {
        auto [shared, channels] = make_viewer_shared();
        shared->frame_event = platform::FrameEvent::create();
        std::thread driver([&, s = shared] {
            XDriver x;
            KeysSeen keys(channels);
            std::vector<Window> viewer;
            const bool found = x.ok() && eventually([&] {
                                   viewer = x.windows_of_class("VellHarborD3D11Viewer");
                                   return !viewer.empty();
                               });
            if (found) {
                const auto b = x.box(viewer[0]);
                // Into the window from outside, so that it sees the pointer arrive.
                x.move(b.x + b.width + 20, b.y + b.height + 20);
                x.move(b.x + b.width / 2, b.y + b.height / 2);
                x.focus(viewer[0]);
                // Keys arrive once the window has the focus: F5 until one does.
                bool typed = false;
                for (int i = 0; i < 20 && !typed; ++i) {
                    x.tap(XK_F5);
                    typed = keys.next(2).size() == 2;
                }
                keys.drain();
                if (typed)
                    body(x, viewer[0], *s, keys);
                else
                    ADD_FAILURE() << "keys typed into the viewer never arrived";
            } else {
                ADD_FAILURE() << "no viewer window";
            }
            s->stop = true;
        });
        const auto result = run_viewer_window(shared, nullptr, nullptr, false);
        driver.join();
        if (!result) GTEST_SKIP() << "no window here: " << result.error();
    }
};

// A window manager on the private display while it lives (openbox, where
// installed): the viewer and its menu must work under one and without one.
class WindowManager {
  public:
    WindowManager() {
        Display* d = XOpenDisplay(vh::testing::private_display().c_str());
        if (!d) return;
        const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = vh::testing::spawn_process({"openbox", "--sm-disable"}, -1, devnull);
        if (devnull >= 0) ::close(devnull);
        // Running once it names its check window on the root.
        const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        running_ = pid_ > 0 && eventually([&] {
                       Atom type = 0;
                       int format = 0;
                       unsigned long items = 0, after = 0;
                       unsigned char* data = nullptr;
                       const bool named = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1,
                                                             False, XA_WINDOW, &type, &format,
                                                             &items, &after, &data) == Success &&
                                          items == 1;
                       if (data) XFree(data);
                       return named;
                   });
        XCloseDisplay(d);
    }
    ~WindowManager() { vh::testing::stop_process(pid_); }
    bool running() const { return running_; }

  private:
    pid_t pid_ = -1;
    bool running_ = false;
};

TEST_F(ViewerUnderXTest, TypedKeysReachTheChannelAsTheHostExpectsThem) {
    run([](XDriver& x, Window, ViewerShared&, KeysSeen& keys) {
        struct Case {
            KeySym sym;
            Key down;
        } cases[] = {
            {XK_a, {0x41, 0x1E, true, false}},        {XK_Shift_R, {0xA1, 0x36, true, false}},
            {XK_Control_R, {0xA3, 0x1D, true, true}}, {XK_Shift_L, {0xA0, 0x2A, true, false}},
            {XK_Up, {0x26, 0x48, true, true}},        {XK_KP_Enter, {0x0D, 0x1C, true, true}},
            {XK_Home, {0x24, 0x47, true, true}},      {XK_F5, {0x74, 0x3F, true, false}},
            {XK_Super_L, {0x5B, 0x5B, true, true}},   {XK_bracketleft, {0xDB, 0x1A, true, false}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(XKeysymToString(c.sym));
            x.tap(c.sym);
            Key up = c.down;
            up.down = false;
            EXPECT_EQ(keys.next(2), (std::vector<MouseKbEvent>{c.down, up}));
        }
    });
}

TEST_F(ViewerUnderXTest, FocusLossReleasesAHeldKeyAndButton) {
    run([](XDriver& x, Window, ViewerShared& shared, KeysSeen& keys) {
        x.button(1, true);
        x.key(XK_a, true);
        // The key may repeat while it is held; repeats are presses again.
        EXPECT_EQ(keys.next(2, true),
                  (std::vector<MouseKbEvent>{MouseButton{0, true}, Key{0x41, 0x1E, true, false}}));
        x.focus_elsewhere();
        // SDL reports the held key released as the focus goes; the window
        // releases the button. Both reach the host, in either order.
        auto released = keys.next(2, true);
        std::sort(released.begin(), released.end(),
                  [](const auto& a, const auto& b) { return a.index() < b.index(); });
        EXPECT_EQ(released, (std::vector<MouseKbEvent>{MouseButton{0, false},
                                                       Key{0x41, 0x1E, false, false}}));
        EXPECT_TRUE(eventually([&] { return !shared.window_focused.load(); }));
        x.button(1, false);
        x.key(XK_a, false);
    });
}

TEST_F(ViewerUnderXTest, QuickMenuPickedWithKeysAndWithThePointer) {
    run([](XDriver& x, Window viewer, ViewerShared& shared, KeysSeen&) {
        const std::string menu_class(platform::kPopupMenuClass);
        auto open_menu = [&] {
            x.chord({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_n);
            std::vector<Window> menus;
            EXPECT_TRUE(eventually([&] {
                menus = x.windows_of_class(menu_class);
                return !menus.empty();
            }));
            // The menu holds the keyboard (and the pointer) once it is ready.
            EXPECT_TRUE(eventually([&] { return x.keyboard_grabbed_elsewhere(); }));
            return menus.empty() ? Window(0) : menus[0];
        };
        // Closed, and the focus back with the viewer.
        auto menu_closed = [&] {
            return eventually([&] { return x.windows_of_class(menu_class).empty(); }) &&
                   eventually([&] { return x.focused_window() == viewer; });
        };
        auto toast = [&] {
            auto t = shared.toast.copy();
            return t ? t->text : std::string();
        };

        // With the keys: the HUD item, the 13th item with one display.
        ASSERT_NE(open_menu(), Window(0));
        for (int i = 0; i < 13; ++i) x.tap(XK_Down);
        x.tap(XK_Return);
        ASSERT_TRUE(menu_closed());
        EXPECT_TRUE(eventually([&] { return toast() == "HUD Thông số: ẨN"; })) << toast();
        EXPECT_FALSE(shared.show_stats.load());

        // A click outside the menu changes nothing.
        Window menu = open_menu();
        ASSERT_NE(menu, Window(0));
        const auto b = x.box(menu);
        x.move(b.x + b.width + 40, b.y + b.height + 40);
        x.button(1, true);
        x.button(1, false);
        ASSERT_TRUE(menu_closed());
        EXPECT_FALSE(shared.show_stats.load());
        EXPECT_EQ(toast(), "HUD Thông số: ẨN");

        // With the pointer, three host displays showing the third: the second
        // row switches to the first display.
        shared.display_count = 3;
        shared.display_index = 2;
        menu = open_menu();
        ASSERT_NE(menu, Window(0));
        const auto m = x.box(menu);
        // 16 rows of one height and 5 separators of 9 pixels inside a 1-pixel border.
        const int row = (m.height - 2 - 5 * 9) / 16;
        x.move(m.x + m.width / 2, m.y + 1 + row + row / 2);
        x.button(1, true);
        x.button(1, false);
        ASSERT_TRUE(menu_closed());
        EXPECT_TRUE(eventually([&] { return toast() == "Đổi sang Màn hình Host #1"; })) << toast();
        EXPECT_EQ(shared.display_index.load(), 0u);
    });
}

TEST_F(ViewerUnderXTest, ImmersiveModeGrabsTheKeyboardAndSendsSystemKeys) {
    run([](XDriver& x, Window, ViewerShared& shared, KeysSeen& keys) {
        EXPECT_FALSE(x.keyboard_grabbed_elsewhere());
        x.chord({XK_Control_L, XK_Shift_L}, XK_i);
        ASSERT_TRUE(eventually([&] { return shared.immersive.load(); }));
        // The chord's releases come after the grab was taken (the grab is
        // taken while its I is handled); probing earlier could itself hold
        // the keyboard just when the viewer asks for it.
        keys.until({Key{0xA0, 0x2A, false, false}, Key{0xA2, 0x1D, false, false}});
        EXPECT_TRUE(x.keyboard_grabbed_elsewhere());
        // Windows key alone, then Alt+Tab.
        x.tap(XK_Super_L);
        EXPECT_EQ(keys.next(2), (std::vector<MouseKbEvent>{Key{0x5B, 0x5B, true, true},
                                                           Key{0x5B, 0x5B, false, true}}));
        x.key(XK_Alt_L, true);
        x.tap(XK_Tab);
        x.key(XK_Alt_L, false);
        EXPECT_EQ(keys.next(4), (std::vector<MouseKbEvent>{
                                    Key{0xA4, 0x38, true, false}, Key{0x09, 0x0F, true, false},
                                    Key{0x09, 0x0F, false, false}, Key{0xA4, 0x38, false, false}}));
        // Ctrl+Alt+Z ends it and lets the keyboard go.
        x.chord({XK_Control_L, XK_Alt_L}, XK_z);
        EXPECT_TRUE(eventually([&] { return !shared.immersive.load(); }));
        EXPECT_TRUE(eventually([&] { return !x.keyboard_grabbed_elsewhere(); }));
        // An ordinary key again: after the chord's releases, the Windows key
        // goes through the window's own path (the same event here).
        x.tap(XK_Super_L);
        keys.until({Key{0x5B, 0x5B, true, true}, Key{0x5B, 0x5B, false, true}});
    });
}

TEST_F(ViewerUnderXTest, RelativeModeSendsRawMotion) {
    run([](XDriver& x, Window, ViewerShared& shared, KeysSeen& keys) {
        x.chord({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_m);
        ASSERT_TRUE(eventually([&] { return shared.relative_mouse_active.load(); }));
        keys.drain();
        x.move_by(7, -3);
        x.move_by(5, 0);
        // Relative motion only, adding up to the moves made; no absolute position.
        const auto moves = keys.motion_until(12, -3);
        EXPECT_EQ(moves.first, (std::pair{12, -3}));
        EXPECT_EQ(moves.second, 0) << "absolute positions sent in relative mode";
        // The mode ends with the same keys; positions come back.
        x.chord({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_m);
        EXPECT_TRUE(eventually([&] { return !shared.relative_mouse_active.load(); }));
    });
}

TEST_F(ViewerUnderXTest, TheHotkeyGuideOpensAsOftenAsAsked) {
    run([](XDriver& x, Window, ViewerShared& shared, KeysSeen&) {
        const std::string caption(kHotkeyGuideCaption);
        x.chord({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_h);
        EXPECT_TRUE(eventually([&] {
            auto t = shared.toast.copy();
            return t && t->text == "Hotkey Guide";
        }));
        x.chord({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_h);
        std::vector<Window> boxes;
        EXPECT_TRUE(eventually([&] {
            boxes = x.windows_titled(caption);
            return boxes.size() == 2;
        })) << boxes.size();
        for (Window w : boxes) x.close(w);
        EXPECT_TRUE(eventually([&] { return x.windows_titled(caption).empty(); }));
    });
}

}  // namespace
}  // namespace vh::client

namespace vh::client {
namespace {

// The quick menu opened at the pointer and picked from, thirty times in a
// row, while a decoder's wake-ups keep arriving: each pick shows its toast in
// the title, the menu opens where the pointer is at that moment, and the
// viewer is still there and typing at the end. Run without a window manager
// and under one.
class QuickMenuUnderXTest : public ViewerUnderXTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QuickMenuUnderXTest, ThirtyPicksInARowEachWithItsToastWhereThePointerIs) {
    std::optional<WindowManager> manager;
    if (GetParam()) {
        manager.emplace();
        if (!manager->running()) GTEST_SKIP() << "no window manager (openbox) could be started";
    }
    run([](XDriver& x, Window viewer, ViewerShared& shared, KeysSeen& keys) {
        // The decode thread's wake-ups, as while a stream plays.
        struct Decoder {
            std::atomic<bool> playing{true};
            std::thread thread;
            ~Decoder() {
                playing = false;
                thread.join();
            }
        } decoder;
        decoder.thread = std::thread([&] {
            while (decoder.playing) {
                if (shared.frame_event) shared.frame_event->signal();
                std::this_thread::sleep_for(1ms);
            }
        });
        // Rows reached by that many Down presses from the top (one host
        // display), and the toast each shows given the state before the pick.
        struct Pick {
            int downs;
            std::function<std::string(const ViewerShared&)> toast;
        };
        const Pick picks[] = {
            {4, [](const ViewerShared&) { return "Chuyển sang Chế độ Gaming H.264"; }},
            {5, [](const ViewerShared&) { return "Chuyển sang Chế độ Làm việc 4:4:4"; }},
            {7, [](const ViewerShared&) { return "Đã nhả tay cầm ảo khỏi máy chủ"; }},
            {9,
             [](const ViewerShared& s) {
                 return s.smooth_vsync.load() ? "VSync: TẮT (VRR)" : "Smooth VSync: BẬT";
             }},
            {13,
             [](const ViewerShared& s) {
                 return s.show_stats.load() ? "HUD Thông số: ẨN" : "HUD Thông số: BẬT";
             }},
        };
        const std::string menu_class(platform::kPopupMenuClass);
        const auto area = x.box(viewer);
        for (int i = 0; i < 30; ++i) {
            SCOPED_TRACE("pick " + std::to_string(i + 1));
            const Pick& pick = picks[i % 5];
            const std::string toast = pick.toast(shared);
            // Somewhere new in the window's upper left, where the menu fits below.
            const int px = area.x + 30 + (i * 37) % 500, py = area.y + 30 + (i * 23) % 200;
            x.move(px, py);
            x.chord({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_n);
            std::vector<Window> menus;
            ASSERT_TRUE(eventually([&] {
                menus = x.windows_of_class(menu_class);
                return !menus.empty();
            }));
            ASSERT_TRUE(eventually([&] { return x.keyboard_grabbed_elsewhere(); }));
            const auto at = x.box(menus[0]);
            EXPECT_EQ(std::pair(at.x, at.y), std::pair(px, py));
            for (int d = 0; d < pick.downs; ++d) x.tap(XK_Down);
            x.tap(XK_Return);
            ASSERT_TRUE(eventually([&] { return x.windows_of_class(menu_class).empty(); }));
            const std::string prefix = "[★ " + toast + "]  |  ";
            // A toast lasts 2 s.
            ASSERT_TRUE(eventually([&] { return x.title(viewer).rfind(prefix, 0) == 0; }, 2s))
                << x.title(viewer);
            ASSERT_TRUE(eventually([&] { return x.focused_window() == viewer; }));
        }
        EXPECT_FALSE(shared.stop.load());
        keys.drain();
        x.tap(XK_F5);
        EXPECT_EQ(keys.next(2), (std::vector<MouseKbEvent>{Key{0x74, 0x3F, true, false},
                                                           Key{0x74, 0x3F, false, false}}));
    });
}

INSTANTIATE_TEST_SUITE_P(WindowManager, QuickMenuUnderXTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderOpenbox" : "WithoutOne";
                         });

}  // namespace
}  // namespace vh::client
