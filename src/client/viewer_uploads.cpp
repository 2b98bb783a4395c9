/*
 * Sends picked or dropped files to the host on detached threads and reports through toasts. The
 * picker thread ends in spawn_viewer_file_uploads, which copies the endpoint, announces the job
 * and starts one thread that runs run_upload_job over the paths in order. That thread shares only
 * the ViewerShared state with the viewer, and it owns everything else in its job. An observer,
 * when given, hears each toast just before the title gets it.
 */
#include "client/viewer_uploads.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "files/file_picker.hpp"
#include "files/file_transfer_client.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace vh::client {

namespace fs = std::filesystem;

namespace {

void toast(const ViewerUploadJob& job, const UploadObserver& observer, std::string text) {
    if (observer.toast) observer.toast(text);
    set_toast(*job.shared, std::move(text));
}

void run_upload_job(const ViewerUploadJob& job, const UploadObserver& observer) {
    const file_share::HttpEndpoint& endpoint = job.endpoint.endpoint;
    uint64_t sent = 0;
    // One file's failure produces a toast and the loop goes on to the next, so a bad file does not
    // end the job.
    for (const auto& path : job.paths) {
        // Links are followed: a link to a file sends the file. Directories and
        // paths that vanished since they were picked are passed over quietly;
        // they still count among the paths given.
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (ec || !fs::is_regular_file(status)) continue;
        const std::string name = upload_display_name(path);
        // The callback refers to locals of this pass, so it must not be kept after the upload call
        // returns.
        const auto progress = [&](uint64_t done, uint64_t total, float rate) {
            toast(job, observer, upload_progress_toast(name, done, total, rate));
        };
        auto result =
            file_share::upload_file_to_host(endpoint, job.endpoint.pin, path, nullptr, progress);
        if (result) {
            ++sent;
            toast(job, observer, "Đã gửi xong: " + *result);
        } else {
            toast(job, observer, "Gửi " + name + " lỗi: " + result.error());
        }
    }
    // A single file needs no summary, and with nothing sent the last error toast is left standing.
    // Three paths of which one is a directory and one fails end in "1/3".
    if (job.given >= 2 && sent > 0) {
        toast(job, observer,
              "Đã gửi " + std::to_string(sent) + "/" + std::to_string(job.given) +
                  " tệp -> Downloads\\VellHarbor_Files");
    }
}

}  // namespace

std::string upload_display_name(const fs::path& path) {
    // The last component as a person reads it: a trailing separator or "."
    // names the folder before it ("photos/" is "photos"); a root or ".." at
    // the end names nothing.
    fs::path last;
    bool first = true;
    // relative_path drops the root, so "/" has no parts and becomes "file". "photos/" ends in an
    // empty part and "photos/." in a dot; both are skipped and leave "photos". A leading dot is
    // kept, so "." alone reaches the test below and also becomes "file".
    for (const auto& part : path.relative_path()) {
        if (part.empty() || (part == "." && !first)) continue;
        last = part;
        first = false;
    }
    std::string name = last.string();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "file";
    return name;
}

std::string upload_progress_toast(const std::string& name, uint64_t sent, uint64_t total,
                                  float mib_per_second) {
    double percent = 100.0;
    // An empty file would divide by zero, so it keeps the 100. Truncation makes 999 of 1000 bytes
    // show 99%, so 100% does not appear before the last byte is counted.
    if (total != 0) percent = static_cast<double>(sent) / static_cast<double>(total) * 100.0;
    percent = std::trunc(std::clamp(percent, 0.0, 100.0));
    // The name is joined outside this buffer, so its length does not matter; the tail fits even
    // with the largest float as the rate.
    char tail[64];
    std::snprintf(tail, sizeof tail, ": %d%% (%.1f MB/s)", static_cast<int>(percent),
                  static_cast<double>(mib_per_second));
    return "Gửi " + name + tail;
}

void spawn_viewer_file_uploads(std::shared_ptr<ViewerShared> shared, std::vector<fs::path> paths) {
    spawn_viewer_file_uploads(std::move(shared), std::move(paths), UploadObserver{});
}

void spawn_viewer_file_uploads(std::shared_ptr<ViewerShared> shared, std::vector<fs::path> paths,
                               UploadObserver observer) {
    // Neither a toast nor `finished` comes from here, which is why the picker reports an empty
    // choice itself.
    if (paths.empty()) return;
    auto endpoint = shared->host_http_endpoint.copy();
    if (!endpoint) {
        const std::string waiting = "Đợi kết nối xong trước khi gửi file";
        if (observer.toast) observer.toast(waiting);
        set_toast(*shared, waiting);
        if (observer.finished) observer.finished();
        return;
    }
    ViewerUploadJob job;
    // The count is taken before the paths are moved away.
    job.given = paths.size();
    job.paths = std::move(paths);
    job.endpoint = std::move(*endpoint);
    job.shared = std::move(shared);
    // Announcing before the thread starts keeps this toast ahead of the first progress toast.
    toast(job, observer,
          job.given == 1 ? "Đang gửi " + upload_display_name(job.paths.front()) + "..."
                         : "Đang gửi " + std::to_string(job.given) + " tệp sang máy chủ...");
    // Nobody joins the thread: a closing viewer does not wait for a transfer,
    // and the job holds its own reference to the shared state.
    auto thread =
        try_spawn_named_thread(kUploadThreadName, [job = std::move(job), observer]() mutable {
            run_upload_job(job, observer);
            // The job lets go of the shared state before `finished` is called, so whoever waits
            // for that call no longer finds this job holding it.
            job.shared.reset();
            if (observer.finished) observer.finished();
        });
    if (thread) {
        thread->detach();
    } else if (observer.finished) {
        // The thread did not start, so its closing call has to be made here. The lambda took a
        // copy of the observer, which leaves this one usable.
        observer.finished();
    }
}

void spawn_viewer_file_picker(std::shared_ptr<ViewerShared> shared) {
    spawn_viewer_file_picker(std::move(shared), UploadObserver{});
}

void spawn_viewer_file_picker(std::shared_ptr<ViewerShared> shared, UploadObserver observer) {
    auto thread = try_spawn_named_thread(kFilePickerThreadName, [shared, observer]() mutable {
        auto paths = file_share::pick_local_files_with_zenity(kFilePickerTitle);
        if (paths.empty()) {
            if (observer.finished) observer.finished();
            return;
        }
        // The endpoint is read only now, after the dialog has closed, so a connection completed
        // while the user was choosing counts. From here on the upload side makes the `finished`
        // call.
        spawn_viewer_file_uploads(std::move(shared), std::move(paths), std::move(observer));
    });
    if (thread) {
        thread->detach();
    } else if (observer.finished) {
        observer.finished();
    }
}

}  // namespace vh::client
