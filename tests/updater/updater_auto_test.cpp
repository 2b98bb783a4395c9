#include "updater/updater_auto.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

#include "updater/update_stand_in.hpp"
#include "updater/updater_apply.hpp"
#include "updater/updater_sources.hpp"
#include "host/host_engine.hpp"
#include "host/private_display.hpp"
#include "platform/window_find_x11.hpp"
#include "reach/temp_dir.hpp"
#include "reach/test_pki.hpp"
#include "util/env_guard.hpp"
#include "x_class_window.hpp"

namespace vh::updater {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::shared_ptr<host::HostEngine> quiet_engine() {
    host::HostEngineSetup s;
    s.list_displays = [] { return std::vector<capture::DisplayInfo>{}; };
    s.list_addresses = [] { return host::LocalIpv4Lists{}; };
    s.load_host_code = [] { return std::string("ABCD-EFGH"); };
    s.cloudflared_found = [] { return false; };
    s.current_cursor_shape = [] { return host::CursorShapePtr{}; };
    s.connect_pool =
        [](virtual_pads::RumbleSender) -> Result<std::shared_ptr<virtual_pads::VirtualPadPool>> {
        return fail("ViGEmBus driver not found");
    };
    return host::HostEngine::create(std::move(s));
}

Bytes program_bytes() {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    Bytes b{std::istreambuf_iterator<char>(in), {}};
    if (b.size() < kMinExecutableBytes) b.resize(kMinExecutableBytes, 0);
    return b;
}

// The auto-updater of a control center whose maker's endpoint, backup, files
// and exit are this test's.
class AutoUpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        update_in_progress().store(false);
        fs::create_directories(tmp.path() / "pki");
        ASSERT_TRUE(test::make_test_pki(tmp.path() / "pki", pki));
        tls_files = test::TlsFiles{pki.server_cert, pki.server_key};
        env.set("VELLHARBOR_CA_FILE", pki.ca_cert.string());
        env.set("APPDATA", tmp.path().string());
        env.set("VELLHARBOR_UPDATE_URL", cloud.base_url());
        env.set("VELLHARBOR_UPDATE_BACKUP_URL", backup.base_url());
        const PublicEndpoints endpoints = endpoints_from_environment();
        places.cloud = endpoints.update;
        places.backup = endpoints.update_backup;

        running = tmp.path() / "bin" / "vellharbor";
        tmp.write("bin/vellharbor", "old");
        apply_setup.running_exe = running;
        apply_setup.relaunch = [this](const RelaunchCommand&) {
            ++relaunches;
            return ok();
        };

        setup = AutoUpdaterSetup::of_process();
        setup.exit_delay = std::chrono::milliseconds(0);
        setup.check = [this](const std::vector<host::DiscoveredHost>& lan) {
            return check_all_update_sources("", lan, {}, places);
        };
        setup.apply = [this](const UpdateCandidate& c, const std::function<void()>& before) {
            return apply_update_candidate(c, before, apply_setup);
        };
        setup.end_process = [this](int code) { exit_codes.push_back(code); };
    }
    void TearDown() override { update_in_progress().store(false); }

    void hear_lan_host(std::uint16_t port) {
        host::DiscoveredHost h;
        h.ip = "127.0.0.1";
        h.http_port = port;
        lan->with([&](std::vector<host::DiscoveredHost>& v) { v.push_back(h); });
    }
    void set_hosting(bool hosting) {
        engine->telemetry->with([&](host::HostTelemetry& t) { t.hosting = hosting; });
    }
    // The control center's view of its engine's session.
    HostingControl hosting() {
        return {
            [e = engine] {
                return e->telemetry->with([](const host::HostTelemetry& t) { return t.hosting; });
            },
            [e = engine] { e->stop_hosting(); }};
    }
    AutoUpdateCycle cycle() { return run_auto_update_cycle(hosting(), lan, setup); }

    // The maker's endpoint over TLS, with a CA of the test's own.
    void serve_cloud_offer(std::unique_ptr<test::UpdateStandIn>& at, bool tls) {
        at = std::make_unique<test::UpdateStandIn>("2.4.0", "cloud", program_bytes(),
                                                   tls ? &tls_files : nullptr);
        env.set("VELLHARBOR_UPDATE_URL", at->base_url());
        places.cloud = endpoints_from_environment().update;
    }

    test::TempDir tmp;
    test::EnvGuard env;
    test::TestPki pki;
    test::TlsFiles tls_files;
    test::UpdateStandIn cloud{"2.3.0", "cloud"};
    test::UpdateStandIn backup{"2.3.0", "backup"};
    UpdateCheckPlaces places;
    fs::path running;
    ApplySetup apply_setup;
    AutoUpdaterSetup setup;
    std::shared_ptr<host::HostEngine> engine = quiet_engine();
    host::DiscoveredHostList lan = std::make_shared<Locked<std::vector<host::DiscoveredHost>>>();
    std::vector<int> exit_codes;
    int relaunches = 0;
};

TEST_F(AutoUpdateTest, SwitchedOffOrStreamingItAsksNobody) {
    tmp.write("VellHarbor/updater_prefs.json", "{\"auto_update_on_startup\":false}");
    EXPECT_EQ(cycle(), AutoUpdateCycle::disabled);

    tmp.write("VellHarbor/updater_prefs.json", "{\"auto_update_on_startup\":true}");
    set_hosting(true);
    EXPECT_EQ(cycle(), AutoUpdateCycle::busy);
    EXPECT_EQ(cloud.manifest_requests() + backup.manifest_requests(), 0);

    // Read anew each cycle: once streaming ends the next cycle checks.
    set_hosting(false);
    EXPECT_EQ(cycle(), AutoUpdateCycle::nothing_to_install);
    EXPECT_EQ(cloud.manifest_requests(), 1);
}

TEST_F(AutoUpdateTest, AnOfferOfAnotherInstanceIsLeftToTheUser) {
    test::UpdateStandIn peer{"2.9.0", "peer", program_bytes()};
    hear_lan_host(peer.port());
    EXPECT_EQ(cycle(), AutoUpdateCycle::nothing_to_install);
    EXPECT_EQ(peer.manifest_requests(), 1);
    EXPECT_EQ(peer.binary_requests(), 0);
    EXPECT_TRUE(exit_codes.empty());
    std::ifstream in(running);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

// An endpoint setting of plain http is still checked, but its offer, which
// anyone on the path could forge, is never installed without the user.
TEST_F(AutoUpdateTest, OnlyAnOfferFetchedOverTlsIsInstalled) {
    for (const bool tls : {false, true}) {
        std::unique_ptr<test::UpdateStandIn> offer;
        serve_cloud_offer(offer, tls);
        const auto cycled = cycle();
        EXPECT_EQ(offer->manifest_requests(), 1) << tls;
        if (!tls) {
            EXPECT_EQ(cycled, AutoUpdateCycle::nothing_to_install);
            EXPECT_EQ(offer->binary_requests(), 0);
            EXPECT_TRUE(exit_codes.empty());
        } else {
            EXPECT_EQ(cycled, AutoUpdateCycle::installed);
            EXPECT_EQ(offer->binary_requests(), 1);
            EXPECT_EQ(exit_codes, std::vector<int>{0});
        }
    }
}

TEST_F(AutoUpdateTest, TheMakersOfferIsInstalledAndTheProcessEnds) {
    std::unique_ptr<test::UpdateStandIn> offer;
    serve_cloud_offer(offer, true);
    test::UpdateStandIn& cloud_next = *offer;

    // A failed check of the download ends the cycle quietly.
    cloud_next.set_binary_status(500);
    EXPECT_EQ(cycle(), AutoUpdateCycle::apply_failed);
    EXPECT_FALSE(update_in_progress().load());

    cloud_next.set_binary_status(200);
    EXPECT_EQ(cycle(), AutoUpdateCycle::installed);
    EXPECT_EQ(exit_codes, std::vector<int>{0});
    EXPECT_EQ(relaunches, 1);
    std::ifstream in(running, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), program_bytes());
}

TEST_F(AutoUpdateTest, TheThreadChecksAfterItsFirstDelayAndEndsTheProcess) {
    std::unique_ptr<test::UpdateStandIn> offer;
    serve_cloud_offer(offer, true);
    auto ended = std::make_shared<std::promise<int>>();
    setup.first_delay = std::chrono::milliseconds(0);
    setup.end_process = [ended](int code) { ended->set_value(code); };
    start_cloud_auto_updater(hosting(), lan, setup);
    auto result = ended->get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
}

TEST_F(AutoUpdateTest, ANativeViewerWindowCountsAsBusy) {
    VH_REQUIRE_PRIVATE_DISPLAY();
    EXPECT_FALSE(platform::x11_top_level_window_exists(kNativeViewerWindowClass));
    {
        test::XClassWindow viewer(vh::testing::private_display(), "vellharbor",
                                  std::string(kNativeViewerWindowClass));
        ASSERT_TRUE(viewer.ok());
        EXPECT_TRUE(platform::x11_top_level_window_exists(kNativeViewerWindowClass));
        EXPECT_FALSE(platform::x11_top_level_window_exists("vellharbor"));  // the name is no class
        EXPECT_EQ(cycle(), AutoUpdateCycle::busy);
        EXPECT_EQ(cloud.manifest_requests(), 0);
    }
    EXPECT_FALSE(platform::x11_top_level_window_exists(kNativeViewerWindowClass));
    EXPECT_EQ(cycle(),
              AutoUpdateCycle::nothing_to_install);  // closing it lets the next cycle check

    env.set("DISPLAY", ":4242");  // no display: nothing open, not busy
    EXPECT_FALSE(platform::x11_top_level_window_exists(kNativeViewerWindowClass));
}

}  // namespace
}  // namespace vh::updater
