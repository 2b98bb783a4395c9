#pragma once
// Sending local files to the connected host: the send-files hotkey's picker
// thread and the drop target both end in spawn_viewer_file_uploads, which
// starts one upload thread per action. Everything the user learns of a
// transfer is a toast in the window title.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/viewer_shared.hpp"

namespace vh::client {

inline constexpr const char* kUploadThreadName = "vellharbor-viewer-upload";
inline constexpr const char* kFilePickerThreadName = "vellharbor-file-picker";
inline constexpr const char* kFilePickerTitle = "Chọn tệp gửi sang máy chủ VellHarbor";

// One send-files action, owned by its upload thread. The endpoint is copied
// when the job starts, so a transport that changes it later does not move a
// transfer half-way.
struct ViewerUploadJob {
    std::vector<std::filesystem::path> paths;  // in the order given
    file_share::ResolvedEndpoint endpoint;
    std::shared_ptr<ViewerShared> shared;
    uint64_t given = 0;  // the number of paths given, skipped ones included
};

// Who else hears a job: each toast as it is set and the job's end. The title
// keeps only the newest toast, so this is the one place a whole sequence can
// be seen; the viewer itself passes none.
struct UploadObserver {
    std::function<void(const std::string&)> toast;
    std::function<void()> finished;
};

// Returns at once. No paths: nothing at all; no host endpoint yet: the
// waiting toast; else the announcement and a thread that sends the files one
// after another.
void spawn_viewer_file_uploads(std::shared_ptr<ViewerShared> shared,
                               std::vector<std::filesystem::path> paths);
void spawn_viewer_file_uploads(std::shared_ptr<ViewerShared> shared,
                               std::vector<std::filesystem::path> paths, UploadObserver observer);

// Starts a short-lived thread that shows the file dialog (so the window thread
// keeps presenting) and hands the picked paths, possibly none, on to
// spawn_viewer_file_uploads. A thread that cannot be started shows nothing.
void spawn_viewer_file_picker(std::shared_ptr<ViewerShared> shared);
// As above; `finished` also comes when nothing was picked.
void spawn_viewer_file_picker(std::shared_ptr<ViewerShared> shared, UploadObserver observer);

// The name a file is called by in the toasts: the last path component, or
// "file" when there is none (a root, "..") or it is not UTF-8.
std::string upload_display_name(const std::filesystem::path& path);

// "Gửi {name}: {percent}% ({rate:.1} MB/s)"; an empty file is at 100 % at once.
std::string upload_progress_toast(const std::string& name, uint64_t sent, uint64_t total,
                                  float mib_per_second);

}  // namespace vh::client
