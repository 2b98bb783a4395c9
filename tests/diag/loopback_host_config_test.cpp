// The in-process host's configuration: the defaults but for the run's own values,
// and never a quick tunnel, so a diagnostic run stays on this machine.

#include <gtest/gtest.h>

#include "diag/loopback_host_config.hpp"

namespace vh::diag {
namespace {

TEST(LoopbackHostConfig, DefaultsWithTheRunsValuesAndNoTunnel) {
    for (bool audio : {false, true}) {
        const host::HostConfig got = loopback_host_config("135790", 0, 19810, audio);
        host::HostConfig want;
        want.enable_audio = audio;
        want.enable_internet_tunnel = false;
        want.pin = "135790";
        want.http_port = 0;
        want.udp_port = 19810;
        EXPECT_EQ(got, want);
    }
}

}  // namespace
}  // namespace vh::diag
