#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "reach/temp_dir.hpp"
#include "updater/update_stand_in.hpp"
#include "updater/updater_sources.hpp"
#include "util/env_guard.hpp"

namespace vh::updater {
namespace {

namespace fs = std::filesystem;
using test::UpdateStandIn;

host::DiscoveredHost lan_host(std::uint16_t http_port) {
    host::DiscoveredHost h;
    h.ip = "127.0.0.1";
    h.http_port = http_port;
    return h;
}

// A loopback port that is bound but never listened on: connecting to it is
// refused at once, as to a place with nobody there.
class DeadPort {
  public:
    DeadPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port_ = ntohs(a.sin_port);
        }
    }
    ~DeadPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;
    std::uint16_t port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The maker's endpoint and its backup as loopback stand-ins, set the way an
// operator would: through the environment.
class UpdateCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("APPDATA", tmp.path().string());
        env.set("VELLHARBOR_UPDATE_URL", cloud.base_url());
        env.set("VELLHARBOR_UPDATE_BACKUP_URL", backup.base_url());
        const PublicEndpoints endpoints = endpoints_from_environment();
        places.cloud = endpoints.update;
        places.backup = endpoints.update_backup;
        places.backup_service = endpoints.update_backup_service;
        places.resolve_target =
            [this](const std::string& target,
                   const std::vector<host::DiscoveredHost>&) -> std::optional<TargetEndpoint> {
            resolved.push_back(target);
            const auto it = targets.find(target);
            if (it == targets.end()) return std::nullopt;
            return TargetEndpoint{"127.0.0.1", it->second, false};
        };
    }

    UpdateCheckResult check(const std::string& typed = "",
                            const std::vector<host::DiscoveredHost>& lan = {},
                            const std::vector<std::string>& recent = {}) {
        return check_all_update_sources(typed, lan, recent, places);
    }

    test::TempDir tmp;
    test::EnvGuard env;
    UpdateStandIn cloud{"2.3.0", "cloud-1"};
    UpdateStandIn backup{"2.3.0", "backup-1"};
    UpdateCheckPlaces places;
    std::map<std::string, std::uint16_t> targets;  // what the resolver knows
    std::vector<std::string> resolved;             // what it was asked
};

TEST_F(UpdateCheckTest, WithNothingNewerSaysHowManySourcesWereChecked) {
    const UpdateCheckResult r = check();
    EXPECT_FALSE(r.available);
    EXPECT_FALSE(r.candidate);
    EXPECT_EQ(r.checked_sources, 3u);
    EXPECT_EQ(r.current_version, "2.3.0");
    EXPECT_TRUE(r.auto_update_enabled);
    EXPECT_EQ(r.cloud_url, cloud.base_url());
    EXPECT_EQ(
        r.message,
        "Đang ở bản mới nhất v2.3.0 (đã kiểm tra 3 nguồn: Cloudflare 127.0.0.1, LAN & cục bộ).");
    EXPECT_EQ(cloud.manifest_requests(), 1);
    EXPECT_EQ(backup.manifest_requests(), 1);
    EXPECT_EQ(update_check_result_json(r),
              "{\"any_source_answered\":true,\"auto_update_enabled\":true,\"available\":false,\"candidate\":null,"
              "\"checked_sources\":3,\"cloud_url\":\"" +
                  cloud.base_url() + "\",\"current_version\":\"2.3.0\",\"message\":\"" + r.message +
                  "\"}");
}

// Without a network nothing answers: the check says it failed rather than
// calling this version the latest. One place that answers, even with a
// refusal, is a check that was made.
TEST_F(UpdateCheckTest, WhenNoPlaceAnswersTheCheckSaysItFailed) {
    DeadPort dead_cloud, dead_backup, dead_peer, dead_typed;
    ASSERT_NE(dead_cloud.port(), 0);
    env.set("VELLHARBOR_UPDATE_URL", dead_cloud.base_url());
    env.set("VELLHARBOR_UPDATE_BACKUP_URL", dead_backup.base_url());
    places.cloud = endpoints_from_environment().update;
    places.backup = endpoints_from_environment().update_backup;
    targets["typed"] = dead_typed.port();

    UpdateCheckResult r = check("typed", {lan_host(dead_peer.port())});
    EXPECT_FALSE(r.available);
    EXPECT_FALSE(r.candidate);
    EXPECT_EQ(r.checked_sources, 5u);
    EXPECT_FALSE(r.any_source_answered);
    EXPECT_EQ(r.message,
              "Kiểm tra cập nhật thất bại: không nguồn nào phản hồi (đã thử 5 nguồn: Cloudflare "
              "127.0.0.1, LAN & cục bộ).");

    UpdateStandIn refusing{"2.3.0"};
    refusing.set_manifest_reply(404, "");
    r = check("", {lan_host(refusing.port())});
    EXPECT_TRUE(r.any_source_answered);
    EXPECT_EQ(
        r.message,
        "Đang ở bản mới nhất v2.3.0 (đã kiểm tra 4 nguồn: Cloudflare 127.0.0.1, LAN & cục bộ).");
}

TEST_F(UpdateCheckTest, OffersComeFromManifestsAndTheNewestWins) {
    cloud.set_binary(std::vector<std::uint8_t>(100, 7));
    backup.set_manifest_reply(404, "");
    UpdateStandIn v240{"2.4.0"};
    v240.set_manifest_reply(
        200,
        R"({"version":"2.4.0","hostname":"x","exe_size":1,"exe_sha256":"a","has_setup":false})");
    UpdateStandIn no_name{"2.3.5", ""};

    UpdateCheckResult r = check("", {lan_host(v240.port()), lan_host(no_name.port())});
    ASSERT_TRUE(r.available);
    EXPECT_EQ(r.checked_sources, 5u);
    // The manifest without notes gave no offer; the nameless host is labelled by address.
    EXPECT_EQ(r.candidate->version, "2.3.5");
    EXPECT_EQ(r.candidate->source_label, "127.0.0.1");
    EXPECT_EQ(r.candidate->source_kind, "peer");
    EXPECT_EQ(r.message, "Có bản mới v2.3.5 từ 127.0.0.1 — bấm Tự Động Cập Nhật ngay!");

    UpdateStandIn cloud_next{"2.5.0", "cloud-2", std::vector<std::uint8_t>(100, 9)};
    env.set("VELLHARBOR_UPDATE_URL", cloud_next.base_url());
    places.cloud = endpoints_from_environment().update;
    r = check("", {lan_host(no_name.port())});
    ASSERT_TRUE(r.available);
    const UpdateCandidate& c = *r.candidate;
    EXPECT_EQ(c.version, "2.5.0");
    EXPECT_EQ(c.source_label, "cloud-2 (Cloudflare (127.0.0.1))");
    EXPECT_EQ(c.source_kind, "cloud");
    EXPECT_FALSE(c.tls);
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.port, cloud_next.port());
    EXPECT_EQ(c.path, "/api/update/binary");
    EXPECT_EQ(c.local_file, "");
    EXPECT_EQ(c.expected_sha256, cloud_next.manifest().exe_sha256);
    EXPECT_EQ(c.size_bytes, 100u);
    EXPECT_EQ(c.notes, cloud_next.manifest().notes);
}

TEST_F(UpdateCheckTest, EachHostAndPortIsProbedOnceUnderItsFirstName) {
    UpdateStandIn peer{"2.4.0", "peer-pc"};
    targets["  may-chu.lan \t"] = peer.port();  // never asked: the text is trimmed first
    targets["may-chu.lan"] = peer.port();

    const UpdateCheckResult r =
        check("  may-chu.lan \t", {lan_host(peer.port()), lan_host(peer.port())});
    EXPECT_EQ(resolved, std::vector<std::string>{"may-chu.lan"});
    EXPECT_EQ(peer.manifest_requests(), 1);
    EXPECT_EQ(r.checked_sources, 4u);
    ASSERT_TRUE(r.candidate);
    EXPECT_EQ(r.candidate->source_kind, "url");
    EXPECT_EQ(r.candidate->source_label, "peer-pc (may-chu.lan)");

    // The same host name in another case is the same host.
    places.cloud.host = "LOCALHOST";
    places.backup.host = "localhost";
    places.backup.port = places.cloud.port;
    EXPECT_EQ(build_update_sources(places, "", {}, {}).size(), 1u);
}

TEST_F(UpdateCheckTest, OnlyTheFirstFourRecentTargetsAreLookedAt) {
    UpdateStandIn peer{"2.4.0"};
    for (const char* t : {"c", "d", "e", "f"}) targets[t] = peer.port();
    const std::vector<std::string> recent = {"", "  ", "c", "d", "e", "f"};
    const auto sources = build_update_sources(places, "", {}, recent);
    EXPECT_EQ(resolved, (std::vector<std::string>{"c", "d"}));
    ASSERT_EQ(sources.size(), 3u);  // the two endpoints and "c"; "d" is the same host and port
    EXPECT_EQ(sources[2], (UpdateSource{"127.0.0.1", "c", "peer", peer.port(), false}));

    // An unresolvable target is dropped without a word.
    resolved.clear();
    EXPECT_EQ(build_update_sources(places, "nowhere", {}, {"gone"}).size(), 2u);
    EXPECT_EQ(resolved, (std::vector<std::string>{"nowhere", "gone"}));
}

TEST_F(UpdateCheckTest, InstallersOnDiskComeFirstAndWinTies) {
    const fs::path downloads = tmp.path() / "Downloads";
    places.downloads = downloads;
    places.running_exe = tmp.path() / "app" / "bin" / "vellharbor";
    tmp.write("app/VellHarbor_Release/VellHarbor-Setup-v2.4.0-x64.run", "release");
    EXPECT_EQ(check().candidate->local_file,
              (tmp.path() / "app/VellHarbor_Release/VellHarbor-Setup-v2.4.0-x64.run").string());

    // Not looked at: this version, a version that does not parse, another
    // case, another suffix, a folder, and the executable's own folder.
    for (const char* name : {"VellHarbor-Setup-v2.3.0-x64.run", "VellHarbor-Setup-vnext-x64.run",
                             "vellharbor-setup-v2.9.0-x64.run", "VellHarbor-Setup-v2.9.0-x64.exe",
                             "VellHarbor-Setup-v-x64.run"}) {
        tmp.write(std::string("Downloads/") + name, "x");
    }
    fs::create_directories(downloads / "VellHarbor-Setup-v2.9.0-x64.run");
    tmp.write("app/bin/VellHarbor-Setup-v2.9.0-x64.run", "beside the program");
    tmp.write("Downloads/VellHarbor-Setup-v2.4.0-x64.run", "download");

    UpdateStandIn same_version{"2.4.0"};
    env.set("VELLHARBOR_UPDATE_URL", same_version.base_url());
    places.cloud = endpoints_from_environment().update;
    UpdateCheckResult r = check();
    ASSERT_TRUE(r.candidate);
    const UpdateCandidate& c = *r.candidate;
    EXPECT_EQ(c.local_file, (downloads / "VellHarbor-Setup-v2.4.0-x64.run").string());
    EXPECT_EQ(c.version, "2.4.0");
    EXPECT_EQ(c.source_label, "Tệp cục bộ (VellHarbor-Setup-v2.4.0-x64.run)");
    EXPECT_EQ(c.source_kind, "local_setup");
    EXPECT_EQ(c.host, "");
    EXPECT_EQ(c.port, 0);
    EXPECT_EQ(c.expected_sha256, "");
    EXPECT_EQ(c.size_bytes, 8u);
    EXPECT_EQ(c.notes, "Cập nhật trực tiếp từ " + c.local_file);
    EXPECT_EQ(r.checked_sources, 3u);  // the scan counts once

    // A strictly newer remote offer beats the installer.
    UpdateStandIn newer{"2.4.1"};
    r = check("", {lan_host(newer.port())});
    EXPECT_EQ(r.candidate->port, newer.port());
}

TEST_F(UpdateCheckTest, ReportsThePreferenceReadNow) {
    tmp.write("VellHarbor/updater_prefs.json", "{\"auto_update_on_startup\":false}");
    EXPECT_FALSE(check().auto_update_enabled);
}

}  // namespace
}  // namespace vh::updater
