// The whole benchmark through the built executable: three scenarios against
// the program's own host and web server on the test display, through the
// impairment proxy, with the in-process virtual-pad bus standing in for the
// pad driver this machine lacks.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_sandbox.hpp"
#include "diag/bench_report.hpp"

namespace vh::testing {
namespace {

TEST(Bench2pc, AllThreeScenariosPassOnTheLoopbackPadBus) {
    AppSandbox box;
    const ChildEnd end =
        run_app({"--bench-2pc"}, box.env({{"VELLHARBOR_VIRTUAL_PAD_BUS", "loopback"}}),
                std::chrono::seconds(120));
    ASSERT_FALSE(end.timed_out) << end.out << end.err;
    EXPECT_EQ(end.exit_code, 0) << end.out << end.err;
    EXPECT_EQ(end.err, "");
    ASSERT_TRUE(end.out.starts_with(bench_sim::bench_banner())) << end.out;
    EXPECT_TRUE(end.out.ends_with(bench_sim::summary_line(3))) << end.out;

    // Each scenario: its running line, then four result lines.
    const auto lines = lines_of(end.out);
    const std::regex fps_line(
        R"(  FPS=([0-9.]+) \(([0-9]+) frames\) \| RTT=[0-9.]+ms \(target ([0-9.]+)ms\) .*)");
    const std::regex checks_line(
        R"(  Checks: GhostPadsOnP2P=([0-9]+) \| CoOpRumbleIsolated=(true|false) \| DisconnectUnplug=([0-9.]+)ms)");
    const std::regex pads_line(
        R"(  FEC Recovered=[0-9]+ .* 250Hz PadTx=([0-9]+) \| RumbleCall p99=[0-9.]+us)");
    std::size_t blocks = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& scenario = bench_sim::kBenchScenarios[std::min<std::size_t>(blocks, 2)];
        if (lines[i] != "[Running " + std::string(scenario.name) + "] ...") continue;
        ASSERT_LT(i + 4, lines.size()) << end.out;
        std::smatch fps, pads, checks;
        ASSERT_TRUE(std::regex_match(lines[i + 1], fps, fps_line)) << lines[i + 1];
        ASSERT_TRUE(std::regex_match(lines[i + 3], pads, pads_line)) << lines[i + 3];
        ASSERT_TRUE(std::regex_match(lines[i + 4], checks, checks_line)) << lines[i + 4];
        EXPECT_GT(std::stoul(fps[2]), 0u) << scenario.name << ": pictures were decoded";
        EXPECT_GT(std::stoul(pads[1]), 0u) << scenario.name << ": the pad went over UDP";
        EXPECT_EQ(checks[1], "0") << scenario.name << ": no ghost pad after the upgrade";
        EXPECT_EQ(checks[2], "true") << scenario.name << ": co-op rumble reached only its player";
        ++blocks;
    }
    EXPECT_EQ(blocks, 3u) << end.out;
    // A pad left behind would have ended the run with the orphaned-pads message.
    EXPECT_EQ(end.out.find("orphaned"), std::string::npos);
}

}  // namespace
}  // namespace vh::testing
