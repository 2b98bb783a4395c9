// The in-process host's configuration: the defaults but for the run's own values,
// and never a quick tunnel, so a diagnostic run stays on this machine.

#include <gtest/gtest.h>

#include <string>

#include "diag/loopback_host_config.hpp"
#include "util/json_write.hpp"

namespace vh::diag {
namespace {

// As JSON, so that a difference names its key.
std::string json_of(const host::HostConfig& config) {
    json::Writer w;
    host::write_host_config(w, config);
    return w.str();
}

TEST(LoopbackHostConfig, DefaultsWithTheRunsValuesAndNoTunnel) {
    for (bool audio : {false, true}) {
        const host::HostConfig got = loopback_host_config("135790", 0, 19810, audio);
        host::HostConfig want;
        want.enable_audio = audio;
        want.enable_internet_tunnel = false;
        want.pin = "135790";
        want.http_port = 0;
        want.udp_port = 19810;
        EXPECT_EQ(json_of(got), json_of(want));
    }
}

}  // namespace
}  // namespace vh::diag
