#pragma once
// Installing one chosen update: obtain the offered file, take the executable
// out of it, check it, put it in place of the running executable and of the
// installed copy, update the desktop entry's version, let the caller stop
// hosting, and start the new executable 1600 ms later. Ending the current
// process is the caller's part.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "updater/updater_archive.hpp"
#include "updater/updater_candidate.hpp"
#include "updater/updater_download.hpp"
#include "updater/updater_relaunch.hpp"
#include "updater/updater_replace.hpp"
#include "util/result.hpp"

namespace vh::updater {

inline constexpr std::uint32_t kDownloadTimeoutMs = 90'000;
// Anything smaller is no build of this program.
inline constexpr std::size_t kMinExecutableBytes = 1'000'000;

// True while an update is applied; it stays true after a successful one (the
// process is about to end). The one lock between the apply route and the
// auto-updater: whoever comes second gets the busy text.
std::atomic<bool>& update_in_progress();

// What an apply touches besides the candidate.
struct ApplySetup {
    std::filesystem::path running_exe;     // empty: the path is unknown
    std::filesystem::path installed_copy;  // empty: none
    std::filesystem::path desktop_entry;   // empty: none
    bool no_ui = false;                    // carried over to the relaunch
    std::size_t inflate_cap = kInstallerInflateCap;
    // A remote offer larger than this is refused as unverified.
    std::uint64_t download_cap = kUpdateDownloadCap;
    ReplaceHooks replace_hooks;
    std::function<Status(const RelaunchCommand&)> relaunch = [](const RelaunchCommand& c) {
        return start_detached_relaunch(c);
    };

    // This process: its executable, Programs/VellHarbor/vellharbor and
    // applications/vellharbor.desktop under the local data folder, its own
    // "--no-ui".
    static ApplySetup of_process();
};

// Returns the running executable's path. Errors (the flag is cleared again):
// "Đang có một tiến trình cập nhật chạy ngầm — vui lòng chờ vài giây" while
// another apply runs; "Đọc gói cài {} lỗi: {}"; the request function's text;
// "Tải bản cập nhật thất bại (HTTP {})"; the archive texts;
// "Tệp cập nhật không hợp lệ (kích thước {} bytes)" for less than 1,000,000
// bytes or not a native ELF; "Kiểm tra chữ ký SHA-256 bản cập nhật không khớp
// — đã hủy để an toàn" when the hash differs, when a downloaded offer
// carries no 64-digit hash, or when it is larger than the download cap; the
// download's own texts (updater_download.hpp); the replace texts. `before_restart` runs once,
// after the files are in place and before the relaunch starts.
Result<std::filesystem::path> apply_update_candidate(const UpdateCandidate& candidate,
                                                     const std::function<void()>& before_restart,
                                                     const ApplySetup& setup);
Result<std::filesystem::path> apply_update_candidate(const UpdateCandidate& candidate,
                                                     const std::function<void()>& before_restart);

}  // namespace vh::updater
