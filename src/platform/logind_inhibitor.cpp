#include "platform/logind_inhibitor.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>

namespace vh::platform {
namespace {

// The configured bus, else the system bus; null when neither can be reached.
sd_bus* open_logind_bus() {
    sd_bus* bus = nullptr;
    const char* address = std::getenv(kLogindBusAddressVariable);
    if (address == nullptr || *address == '\0') {
        return sd_bus_open_system(&bus) >= 0 ? bus : nullptr;
    }
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// The inhibitor's descriptor (our own copy, close-on-exec), or -1.
int take_inhibitor(sd_bus* bus, const std::string& who, const std::string& why) {
    const auto timeout_us =
        std::chrono::duration_cast<std::chrono::microseconds>(kLogindCallTimeout).count();
    (void)sd_bus_set_method_call_timeout(bus, static_cast<uint64_t>(timeout_us));
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                               "sleep:idle", who.c_str(), why.c_str(), "block");
    int fd = -1;
    int received = -1;
    if (r >= 0) r = sd_bus_message_read(reply, "h", &received);
    // The message owns the received descriptor and closes it with itself.
    if (r >= 0) fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return fd;
}

}  // namespace

LogindSleepInhibitor::LogindSleepInhibitor(const std::string& who, const std::string& why) {
    sd_bus* bus = open_logind_bus();
    if (bus == nullptr) return;
    fd_ = take_inhibitor(bus, who, why);
    // Logind watches the descriptor, not the connection: the bus can go.
    sd_bus_flush_close_unref(bus);
}

LogindSleepInhibitor::~LogindSleepInhibitor() {
    if (fd_ >= 0) ::close(fd_);
}

LogindSleepInhibitor& LogindSleepInhibitor::operator=(LogindSleepInhibitor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

}  // namespace vh::platform
