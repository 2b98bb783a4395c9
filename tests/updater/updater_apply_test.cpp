#include "updater/updater_apply.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "updater/relaunch_record.hpp"
#include "updater/update_stand_in.hpp"
#include "updater/updater_manifest.hpp"
#include "updater/updater_sources.hpp"
#include "installer_archive_writer.hpp"
#include "reach/temp_dir.hpp"
#include "util/env_guard.hpp"

namespace vh::updater {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& p, const Bytes& b) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A working program of exactly `size` bytes: the recorder with zeros after it,
// which the ELF loader never looks at.
Bytes padded_program(std::size_t size) {
    Bytes program = read_bytes(test::relaunch_recorder_program());
    program.resize(size, 0);
    return program;
}

std::size_t backups_in(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        n += e.path().filename().string().find(".old.") != std::string::npos;
    }
    return n;
}

class ApplyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        update_in_progress().store(false);
        env.set("LOCALAPPDATA", (tmp.path() / "local").string());
        running = tmp.path() / "bin's" / "vellharbor";
        write_bytes(running, old_program);
        fs::permissions(running, fs::perms(0755));
        setup.running_exe = running;
        setup.installed_copy = tmp.path() / "local" / "Programs" / "VellHarbor" / "vellharbor";
        setup.desktop_entry = tmp.path() / "local" / "applications" / "vellharbor.desktop";
        setup.no_ui = true;
        setup.relaunch = [this](const RelaunchCommand& c) {
            events.push_back("relaunch " + c.argv.back());
            relaunches.push_back(c);
            return ok();
        };
        stand_in.set_binary(new_program);
    }
    void TearDown() override { update_in_progress().store(false); }

    UpdateCandidate offer() {
        auto c = probe_update_source({"127.0.0.1", "LAN", "peer", stand_in.port(), false});
        EXPECT_TRUE(c);
        return c.value_or(UpdateCandidate{});
    }
    Result<fs::path> apply(const UpdateCandidate& c) {
        return apply_update_candidate(
            c, [this] { events.push_back("before_restart"); }, setup);
    }
    void expect_nothing_changed() {
        EXPECT_EQ(read_bytes(running), old_program);
        EXPECT_EQ(backups_in(running.parent_path()), 0u);
        EXPECT_TRUE(events.empty());
        EXPECT_FALSE(update_in_progress().load());
    }

    test::TempDir tmp;
    test::EnvGuard env;
    fs::path running;
    const Bytes old_program = Bytes(1'200'000, 'o');
    const Bytes new_program = padded_program(1'000'000);
    test::UpdateStandIn stand_in{"2.4.0", "MAY-CHU"};
    ApplySetup setup;
    std::vector<std::string> events;
    std::vector<RelaunchCommand> relaunches;
};

TEST_F(ApplyTest, InstallsADownloadedProgramAndTheInstalledCopyThenRelaunches) {
    write_bytes(setup.installed_copy, Bytes(10, 'i'));
    write_bytes(setup.desktop_entry,
                {'[', 'D', 'e', 's', 'k', 't', 'o', 'p', ' ', 'E', 'n', 't', 'r', 'y', ']', '\n'});
    UpdateCandidate c = offer();
    // Exactly the floor, and the hash in upper case with a blank after it.
    for (char& ch : c.expected_sha256) ch = static_cast<char>(std::toupper(ch));
    c.expected_sha256 += " ";

    auto r = apply(c);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, running);
    EXPECT_EQ(read_bytes(running), new_program);
    EXPECT_EQ(read_bytes(setup.installed_copy), new_program);
    EXPECT_EQ(backups_in(running.parent_path()), 1u);
    std::ifstream entry(setup.desktop_entry);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(entry), {}),
              "[Desktop Entry]\nX-VellHarbor-DisplayName=VellHarbor v2.4.0\n"
              "X-VellHarbor-DisplayVersion=2.4.0\n");
    EXPECT_EQ(events, (std::vector<std::string>{"before_restart", "relaunch --no-ui"}));
    EXPECT_EQ(relaunches.at(0), build_detached_relaunch_command(running, true));
    EXPECT_TRUE(update_in_progress().load());  // the process is about to end
}

TEST_F(ApplyTest, RefusesWhatIsNotAVerifiedProgramOfThisMachine) {
    Bytes windows_program(1'000'000, 0);
    windows_program[0] = 'M';
    windows_program[1] = 'Z';
    struct Case {
        const char* what;
        Bytes served;
        int status;
        std::function<void(UpdateCandidate&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"one byte short", padded_program(999'999), 200, nullptr,
         "Tệp cập nhật không hợp lệ (kích thước 999999 bytes)"},
        {"a PE file", windows_program, 200, nullptr,
         "Tệp cập nhật không phải định dạng ELF hợp lệ"},
        {"a wrong hash", new_program, 200,
         [](UpdateCandidate& c) { c.expected_sha256 = std::string(64, '0'); },
         "Kiểm tra chữ ký SHA-256 bản cập nhật không khớp — đã hủy để an toàn"},
        {"no hash from a peer", new_program, 200,
         [](UpdateCandidate& c) { c.expected_sha256 = ""; },
         "Kiểm tra chữ ký SHA-256 bản cập nhật không khớp — đã hủy để an toàn"},
        {"a hash that is not 64 hex digits", new_program, 200,
         [](UpdateCandidate& c) { c.expected_sha256 = c.expected_sha256.substr(0, 63) + "g"; },
         "Kiểm tra chữ ký SHA-256 bản cập nhật không khớp — đã hủy để an toàn"},
        {"status 404", new_program, 404, nullptr, "Tải bản cập nhật thất bại (HTTP 404)"},
    };
    for (const Case& c : cases) {
        stand_in.set_binary(c.served);
        stand_in.set_binary_status(c.status);
        UpdateCandidate candidate = offer();
        if (c.change) c.change(candidate);
        auto r = apply(candidate);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        expect_nothing_changed();
    }
    // An installer whose entry is no program: its own size is told.
    stand_in.set_binary(tools::make_installer({}, {{"vellharbor", tools::Bytes(1'000'000, 0)}}));
    stand_in.set_binary_status(200);
    EXPECT_EQ(apply(offer()).error(), "Tệp cập nhật không hợp lệ (kích thước 1000000 bytes)");

    UpdateCandidate unreachable = offer();
    unreachable.port = 1;
    EXPECT_TRUE(apply(unreachable)
                    .error()
                    .starts_with("WinHTTP GET 127.0.0.1:1/api/update/binary failed: "));
    expect_nothing_changed();
}

// A program larger than the request function's 64 MiB body cap still
// arrives whole, and leaves no temporary file in the program's folder.
TEST_F(ApplyTest, AProgramBeyondTheRequestBodyCapIsInstalled) {
    const Bytes big_program = padded_program((65u << 20) + 3);
    stand_in.set_binary(big_program);
    auto r = apply(offer());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(read_bytes(running) == big_program);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(running.parent_path()))
        names.insert(e.path().filename().string().substr(0, 15));
    EXPECT_EQ(names, (std::set<std::string>{"vellharbor", "vellharbor.old."}));
}

// The download's own cap: an offer of exactly the cap passes, one byte more is
// refused as unverified, whatever its hash says.
TEST_F(ApplyTest, AnOfferBeyondTheDownloadCapIsRefused) {
    struct Case {
        std::uint64_t cap;
        bool installs;
    };
    const Case cases[] = {{new_program.size(), true}, {new_program.size() - 1, false}};
    for (const Case& c : cases) {
        update_in_progress().store(false);
        write_bytes(running, old_program);
        setup.download_cap = c.cap;
        auto r = apply(offer());
        EXPECT_EQ(bool(r), c.installs) << c.cap;
        if (c.installs) {
            EXPECT_EQ(read_bytes(running), new_program);
        } else {
            EXPECT_EQ(r.error(),
                      "Kiểm tra chữ ký SHA-256 bản cập nhật không khớp — đã hủy để an toàn");
            EXPECT_EQ(read_bytes(running), old_program);
            EXPECT_FALSE(update_in_progress().load());
        }
    }
}

TEST_F(ApplyTest, ASecondApplyWhileOneRunsIsTurnedAway) {
    update_in_progress().store(true);
    auto r = apply(offer());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Đang có một tiến trình cập nhật chạy ngầm — vui lòng chờ vài giây");
    EXPECT_TRUE(update_in_progress().load());  // left to its holder
    EXPECT_EQ(stand_in.binary_requests(), 0);
    EXPECT_EQ(read_bytes(running), old_program);
}

TEST_F(ApplyTest, ALocalInstallerIsReadUnpackedAndInstalledWithoutAHash) {
    const fs::path downloads = tmp.path() / "Downloads";
    const tools::Bytes setup_file =
        tools::make_installer(read_bytes(test::relaunch_recorder_program()),
                              {{"README", {'h', 'i'}}, {"VellHarbor", new_program}});
    write_bytes(downloads / "VellHarbor-Setup-v2.5.0-x64.run", setup_file);
    UpdateCheckPlaces places;
    places.downloads = downloads;
    const auto found = scan_local_setup_files(places);
    ASSERT_EQ(found.size(), 1u);

    auto r = apply(found[0]);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_bytes(running), new_program);

    update_in_progress().store(false);
    UpdateCandidate missing = found[0];
    missing.local_file = (downloads / "gone.run").string();
    EXPECT_EQ(apply(missing).error(),
              "Đọc gói cài " + missing.local_file + " lỗi: No such file or directory");
}

TEST_F(ApplyTest, RunningFromTheInstalledCopyReplacesItOnce) {
    write_bytes(setup.installed_copy, old_program);
    // The same file through another spelling of its folder.
    fs::create_directory_symlink(setup.installed_copy.parent_path(), tmp.path() / "via-link");
    setup.running_exe = tmp.path() / "via-link" / "vellharbor";
    ASSERT_TRUE(apply(offer()));
    EXPECT_EQ(read_bytes(setup.installed_copy), new_program);
    EXPECT_EQ(backups_in(setup.installed_copy.parent_path()), 1u);
}

TEST_F(ApplyTest, AFailedReplaceKeepsTheOldProgramAndClearsTheFlag) {
    setup.replace_hooks.before_step = [](ReplaceStep step) -> Status {
        if (step == ReplaceStep::swap_in) return fail("Read-only file system");
        return ok();
    };
    auto r = apply(offer());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Không thể ghi bản mới vào " + running.string() + ": Read-only file system");
    expect_nothing_changed();
}

TEST_F(ApplyTest, TheNewProgramStartsInItsFolderAfterTheOldOneHadTimeToEnd) {
    const fs::path record = tmp.path() / "record";
    env.set("VH_RELAUNCH_RECORD", record.string());
    setup.relaunch = [](const RelaunchCommand& c) { return start_detached_relaunch(c); };
    // A descriptor without close-on-exec must not reach the new program.
    const int leaked = ::open("/dev/null", O_RDONLY);
    const long long started = test::unix_ms_now();

    auto r = apply(offer());
    ASSERT_TRUE(r) << r.error();
    const auto seen = test::wait_for_relaunch_record(record);
    ::close(leaked);
    ASSERT_TRUE(seen) << "the new program never started";
    EXPECT_GE(seen->started_unix_ms - started, 1600);
    EXPECT_EQ(seen->working_dir, running.parent_path().string());
    EXPECT_EQ(seen->argv, (std::vector<std::string>{running.string(), "--no-ui"}));
    EXPECT_NE(seen->session, static_cast<long>(::getsid(0)));
    EXPECT_NE(seen->session, seen->pid);  // not a session leader: it never gains a terminal
    EXPECT_EQ(seen->extra_fds, "");
}

TEST(Relaunch, CarriesOnlyTheNoUiFlag) {
    EXPECT_EQ(build_detached_relaunch_command("/opt/it's/vellharbor", false),
              (RelaunchCommand{"/opt/it's/vellharbor", {"/opt/it's/vellharbor"}, "/opt/it's"}));
    EXPECT_EQ(build_detached_relaunch_command("vellharbor", true),
              (RelaunchCommand{"vellharbor", {"vellharbor", "--no-ui"}, "."}));

    test::TempDir tmp;
    test::EnvGuard env;
    env.set("VH_RELAUNCH_RECORD", (tmp.path() / "record").string());
    const fs::path program = tmp.path() / "vellharbor";
    fs::copy_file(test::relaunch_recorder_program(), program);
    ASSERT_TRUE(start_detached_relaunch(build_detached_relaunch_command(program, false),
                                        std::chrono::milliseconds(0)));
    const auto seen = test::wait_for_relaunch_record(tmp.path() / "record");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->argv, std::vector<std::string>{program.string()});
    EXPECT_EQ(seen->working_dir, tmp.path().string());
}

}  // namespace
}  // namespace vh::updater
