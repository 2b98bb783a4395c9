#pragma once
// What every check of the self-test works with: the run's fixed setup (PIN,
// ports, the hosts' configuration), the record that carries results from one
// check to the next, the output line, and the two ways a check waits (a
// timer, or a blocking job on the runtime's blocking pool).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "diag/loopback_server.hpp"
#include "gamepads/pad_poller.hpp"
#include "gamepads/virtual_pad_pool.hpp"
#include "host/host_engine.hpp"
#include "media/capture_desktop.hpp"
#include "util/result.hpp"
#include "web/app_state.hpp"

namespace vh::selftest {

namespace asio = boost::asio;

inline constexpr const char* kLoopback = "127.0.0.1";
inline constexpr uint16_t kHostAHttpPort = 19790;
inline constexpr uint16_t kHostAUdpPort = 19792;
inline constexpr uint16_t kP2pHostUdpPort = 19799;
inline constexpr uint32_t kCodecFps = 60;
inline constexpr uint32_t kCodecBitrateKbps = 15000;
inline constexpr double kPingT = 12345.67;

// Stops a started host's session when it goes out of scope, so a check that
// fails half-way leaves no session running.
struct HostingGuard {
    std::shared_ptr<host::HostEngine> engine;
    HostingGuard() = default;
    explicit HostingGuard(std::shared_ptr<host::HostEngine> e) : engine(std::move(e)) {}
    HostingGuard(HostingGuard&&) = default;
    HostingGuard& operator=(HostingGuard&&) = default;
    ~HostingGuard() { stop(); }
    void stop() {
        if (engine) engine->stop_hosting();
        engine.reset();
    }
};

// The results that pass from check to check.
struct SelftestState {
    uint32_t capture_width = 0;
    uint32_t capture_height = 0;
    std::vector<uint8_t> first_bgra;
    std::string capture_label;
    std::optional<capture::DesktopCapturer> capturer;  // held until the run ends
    uint32_t encode_width = 0;
    uint32_t encode_height = 0;
    bool h264_ok = false;
    std::optional<std::string> h264_encoder_name;
    std::optional<float> h264_avg_encode_ms;
    std::shared_ptr<gamepads::UniversalGamepadPoller> poller;
    // Check 4's pool, emptied, connected until the run ends.
    std::shared_ptr<virtual_pads::VirtualPadPool> check4_pool;
    // Host A of check 6 and its server, until the end of check 8C. Declared
    // in this order so that the server goes first, then the session.
    std::shared_ptr<host::HostEngine> host_a;
    HostingGuard host_a_hosting;
    std::shared_ptr<web_server::AppState> host_a_state;
    std::unique_ptr<diag::LoopbackServerTask> host_a_server;
};

struct SelftestRun {
    asio::any_io_executor blocking;  // the runtime's blocking pool
    std::string pin;                 // six digits, drawn when the run starts
    SelftestState state;
};

// One line on standard output, flushed: the lines are the run's record.
void say(std::string_view line);

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration);

// The self-test hosts' configuration: 960 x 540 at 60 fps, 12000 kbps, every
// guest right on, no tunnel, the self-test PIN; `http_port` and `udp_port`
// and audio as the check asks.
host::HostConfig selftest_host_config(const SelftestRun& run, uint16_t http_port, uint16_t udp_port,
                                      bool audio);

// "ws://127.0.0.1:{port}/ws/stream?pin={pin}".
std::string stream_url(const SelftestRun& run, uint16_t port);

// Runs `work` (which returns a Result) on the blocking pool and resumes the
// check with its result; an exception the work lets out becomes a failure
// with its text, as a blocking task that could not be joined fails its check.
// Pass `work` as a named value, moved (GCC 12, see loopback_ws_client.hpp).
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(const asio::any_io_executor& pool,
                                                           F work) {
    using R = std::invoke_result_t<F&>;
    auto initiate = [pool](auto handler, F job) {
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [handler = std::move(handler), job = std::move(job),
                          guard = std::move(guard)]() mutable {
            std::optional<R> result;
            try {
                result.emplace(job());
            } catch (const std::exception& e) {
                result.emplace(fail(e.what()));
            } catch (...) {
                result.emplace(fail("the blocking task failed"));
            }
            auto back = guard.get_executor();
            asio::dispatch(back,
                           [handler = std::move(handler), result = std::move(*result)]() mutable {
                               std::move(handler)(std::move(result));
                           });
        });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        std::move(initiate), asio::use_awaitable, std::move(work));
}

// The checks, in run order. Each prints its header's lines after the header
// and returns its failure text, which ends the run.
asio::awaitable<Status> check_1_displays(SelftestRun& run);
asio::awaitable<Status> check_2_codecs(SelftestRun& run);
asio::awaitable<Status> check_3_audio(SelftestRun& run);
asio::awaitable<Status> check_4_virtual_pads(SelftestRun& run);
asio::awaitable<Status> check_5_controllers(SelftestRun& run);
asio::awaitable<Status> check_6_loopback_stream(SelftestRun& run);
asio::awaitable<Status> check_7_tunnel(SelftestRun& run);
asio::awaitable<Status> check_8_regressions(SelftestRun& run);
asio::awaitable<Status> check_9_p2p_upgrade(SelftestRun& run);
asio::awaitable<Status> check_10_zero_copy(SelftestRun& run);
asio::awaitable<Status> check_11_controller_stack(SelftestRun& run);

}  // namespace vh::selftest
