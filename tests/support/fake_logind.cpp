#include "support/fake_logind.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "support/private_bus.hpp"

namespace vh::testing {

int FakeLogind::on_inhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(userdata);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    const int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    {
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back({what, who, why, mode});
        self->read_ends_.push_back(ends[0]);
    }
    // The reply carries a copy of the write end; ours goes at once, so the
    // caller's copy is the only one left.
    const int replied = sd_bus_reply_method_return(m, "h", ends[1]);
    ::close(ends[1]);
    return replied;
}

FakeLogind::FakeLogind(const std::string& bus_address) {
    bus_ = open_bus(bus_address);
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", FakeLogind::on_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus_add_object_vtable(bus_, &slot_, "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", vtable, this);
    owns_name_ = sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
    loop_ = std::thread([this] {
        while (!stop_) {
            const int r = sd_bus_process(bus_, nullptr);
            if (r < 0) break;
            if (r == 0) sd_bus_wait(bus_, 20'000);
        }
    });
}

FakeLogind::~FakeLogind() {
    stop_ = true;
    loop_.join();
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
    for (const int fd : read_ends_) ::close(fd);
}

std::vector<InhibitCall> FakeLogind::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t FakeLogind::held() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const int fd : read_ends_) {
        // The pipe hangs up once every copy of its write end is closed.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) ++n;
    }
    return n;
}

}  // namespace vh::testing
