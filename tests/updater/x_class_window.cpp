#include "x_class_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vh::test {

struct XClassWindow::State {
    Display* display = nullptr;
    Window window = 0;
};

XClassWindow::XClassWindow(const std::string& display, const std::string& res_name,
                           const std::string& res_class) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return;
    auto state = std::make_unique<State>();
    state->display = d;
    state->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 64, 64, 0, 0, 0);
    std::string name = res_name;
    std::string cls = res_class;
    XClassHint hint{name.data(), cls.data()};
    XSetClassHint(d, state->window, &hint);
    XSync(d, False);
    state_ = std::move(state);
}

XClassWindow::~XClassWindow() {
    if (!state_) return;
    XDestroyWindow(state_->display, state_->window);
    XSync(state_->display, False);
    XCloseDisplay(state_->display);
}

}  // namespace vh::test
