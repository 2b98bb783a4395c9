#include "support/private_bus.hpp"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vh::testing {

PrivateSessionBus::PrivateSessionBus() {
    const auto config = dir_.path() / "session.conf";
    const auto socket = dir_.path() / "bus";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
        << socket.string()
        << "</listen>\n  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n    <allow send_destination=\"*\" "
           "eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    auto daemon = platform::spawn_with_stderr_pipe(
        "/usr/bin/dbus-daemon",
        {"--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=2"});
    if (!daemon) return;
    daemon_ = std::move(*daemon);
    // The daemon prints its address once it listens; anything before it is
    // a complaint worth showing.
    // The read end stays open for the daemon's life: a later complaint
    // written to a closed pipe would end it by SIGPIPE.
    err_ = daemon_.take_stderr();
    const platform::OwnedFd& err = err_;
    std::string line;
    char c = 0;
    while (output_.size() < 16384) {
        const auto got = platform::read_pipe(err, &c, 1);
        if (got.kind != platform::PipeRead::Kind::data) break;
        output_ += c;
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.starts_with("unix:")) {
            address_ = line;
            break;
        }
        line.clear();
    }
}

void PrivateSessionBus::stop() {
    daemon_.kill_and_reap();
}

sd_bus* open_bus(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) throw std::runtime_error("sd_bus_new failed");
    sd_bus_set_address(bus, address.c_str());
    sd_bus_set_bus_client(bus, 1);
    if (const int r = sd_bus_start(bus); r < 0) {
        sd_bus_unref(bus);
        throw std::runtime_error("cannot connect to the private bus " + address + ": " +
                                 std::strerror(-r));
    }
    return bus;
}

}  // namespace vh::testing
