#include "platform/display_awake.hpp"

#include "platform/x11_connection.hpp"

#include <X11/extensions/scrnsaver.h>

#include <optional>

namespace vh::platform {

struct ScreenSaverSuspension::State {
    std::optional<X11Connection> connection;
    bool suspended = false;
};

namespace {

// XScreenSaverSuspend arrived with version 1.1 of the extension.
bool has_suspend(Display* display) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XScreenSaverQueryExtension(display, &event_base, &error_base)) return false;
    if (!XScreenSaverQueryVersion(display, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= 1);
}

}  // namespace

ScreenSaverSuspension::ScreenSaverSuspension() : s_(std::make_unique<State>()) {
    auto connection = X11Connection::open();
    if (!connection) return;
    if (!has_suspend(connection->display())) return;
    X11ErrorTrap trap(*connection);
    XScreenSaverSuspend(connection->display(), True);
    s_->suspended = trap.sync_and_check() == 0;
    s_->connection = std::move(*connection);
}

ScreenSaverSuspension::~ScreenSaverSuspension() {
    if (!s_ || !s_->suspended || !s_->connection || s_->connection->lost()) return;
    // Closing the connection below ends the suspension as well; lifting it
    // first does not depend on when the server notices the close.
    XScreenSaverSuspend(s_->connection->display(), False);
    XFlush(s_->connection->display());
}

ScreenSaverSuspension::ScreenSaverSuspension(ScreenSaverSuspension&&) noexcept = default;
ScreenSaverSuspension& ScreenSaverSuspension::operator=(ScreenSaverSuspension&&) noexcept = default;

bool ScreenSaverSuspension::active() const {
    return s_ && s_->suspended && s_->connection && !s_->connection->lost();
}

}  // namespace vh::platform
