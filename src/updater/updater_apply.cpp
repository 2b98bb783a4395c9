#include "updater/updater_apply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "updater/updater_desktop_entry.hpp"
#include "updater/updater_manifest.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"

namespace vh::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBusyText =
    "Đang có một tiến trình cập nhật chạy ngầm — vui lòng chờ vài giây";
constexpr const char* kHashMismatchText =
    "Kiểm tra chữ ký SHA-256 bản cập nhật không khớp — đã hủy để an toàn";

std::string errno_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// The local installer whole, under the same cap as its inflated payload.
Result<std::vector<std::uint8_t>> read_installer(const std::string& path, std::size_t cap) {
    const auto failure = [&](const std::string& why) {
        return fail("Đọc gói cài " + path + " lỗi: " + why);
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(errno_text(errno));
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) <= cap) {
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    }
    std::vector<std::uint8_t> chunk(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return failure(errno_text(error));
        }
        if (bytes.size() + static_cast<std::size_t>(n) > cap) {
            ::close(fd);
            return failure("file larger than " + std::to_string(cap) + " bytes");
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    ::close(fd);
    return bytes;
}

bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Clears the busy flag on every way out except success.
class InProgressClaim {
  public:
    ~InProgressClaim() {
        if (!keep_) update_in_progress().store(false, std::memory_order_release);
    }
    void keep() { keep_ = true; }

  private:
    bool keep_ = false;
};

}  // namespace

std::atomic<bool>& update_in_progress() {
    static std::atomic<bool> flag{false};
    return flag;
}

ApplySetup ApplySetup::of_process() {
    ApplySetup setup;
    setup.running_exe = running_executable_path();
    const fs::path local = paths::localappdata_dir();
    if (!local.empty()) setup.installed_copy = local / "Programs" / "VellHarbor" / "vellharbor";
    setup.desktop_entry = desktop_entry_path();
    setup.no_ui = process_has_no_ui_flag();
    return setup;
}

Result<fs::path> apply_update_candidate(const UpdateCandidate& candidate,
                                        const std::function<void()>& before_restart,
                                        const ApplySetup& setup) {
    bool expected = false;
    if (!update_in_progress().compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        return fail(kBusyText);  // the flag stays with its holder
    }
    InProgressClaim claim;

    // 1. The offered file. Only what came from disk may go without a hash.
    const bool from_disk =
        candidate.source_kind == kSourceLocalSetup && !candidate.local_file.empty();
    std::vector<std::uint8_t> installer;
    DownloadedUpdate downloaded;
    std::span<const std::uint8_t> offered;
    if (from_disk) {
        auto read = read_installer(candidate.local_file, setup.inflate_cap);
        if (!read) return std::move(read).take_error();
        installer = std::move(*read);
        offered = installer;
    } else {
        auto got = download_update(candidate, setup.running_exe.parent_path(), setup.download_cap,
                                   kDownloadTimeoutMs);
        if (!got) return std::move(got).take_error();
        // Larger than any build of the program, so it cannot match its hash.
        if (got->over_cap()) return fail(kHashMismatchText);
        downloaded = std::move(*got);
        offered = downloaded.bytes();
    }

    // 2. The executable out of it, and its checks. A bare program was hashed
    // as it arrived; one inside an installer is hashed once unpacked.
    auto exe = extract_vellharbor_exe_from_setup_bytes(offered, setup.inflate_cap);
    if (!exe) return std::move(exe).take_error();
    const bool hashed_on_arrival = !from_disk && !is_installer_archive(offered);
    const std::string streamed_hash = hashed_on_arrival ? downloaded.sha256() : std::string();
    offered = {};
    installer = std::vector<std::uint8_t>{};
    downloaded = DownloadedUpdate{};
    if (exe->size() < kMinExecutableBytes || !is_native_elf(*exe)) {
        return fail("Tệp cập nhật không hợp lệ (kích thước " + std::to_string(exe->size()) +
                    " bytes)");
    }
    const std::string_view expected_hash = trim_white_space(candidate.expected_sha256);
    if (!from_disk && !is_hex_digest(expected_hash)) return fail(kHashMismatchText);
    if (!expected_hash.empty() &&
        !equal_ignoring_ascii_case(expected_hash,
                                   hashed_on_arrival ? streamed_hash : sha256_bytes_hex(*exe))) {
        return fail(kHashMismatchText);
    }

    // 3. In place of the running executable.
    if (setup.running_exe.empty()) return fail(errno_text(ENOENT));
    if (auto replaced = atomic_replace_running_exe(setup.running_exe, *exe, setup.replace_hooks);
        !replaced) {
        return std::move(replaced).take_error();
    }

    // 4. The installed copy too, unless it is the file just replaced (the
    // same file under another spelling counts as the same). Best effort.
    if (!setup.installed_copy.empty()) {
        struct stat st {};
        if (::stat(setup.installed_copy.c_str(), &st) == 0 &&
            !same_file(setup.installed_copy, setup.running_exe)) {
            (void)atomic_replace_running_exe(setup.installed_copy, *exe, setup.replace_hooks);
        }
    }

    // 5. The version the desktop shows, then the caller's stop, then the start
    // of the new program; neither failure is reported.
    update_desktop_entry_version(setup.desktop_entry, candidate.version);
    if (before_restart) before_restart();
    if (setup.relaunch) {
        (void)setup.relaunch(build_detached_relaunch_command(setup.running_exe, setup.no_ui));
    }
    claim.keep();
    return setup.running_exe;
}

Result<fs::path> apply_update_candidate(const UpdateCandidate& candidate,
                                        const std::function<void()>& before_restart) {
    return apply_update_candidate(candidate, before_restart, ApplySetup::of_process());
}

}  // namespace vh::updater
