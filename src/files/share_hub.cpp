/*
 * Keeps the record of recent transfers and builds the list of files on offer. begin_transfer hands
 * out an id, and the later progress, finish and fail writes look the record up by it under the
 * list's lock. list_hosted_files joins two sources, the staged paths and the shared folder, and
 * does its file system calls without holding a lock. ProgressPacer only tells a caller when a
 * progress write is due; it writes nothing itself.
 */
#include "files/share_hub.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "files/file_ids.hpp"
#include "util/unicode.hpp"

namespace vh::file_share {
namespace {

namespace fs = std::filesystem;

uint64_t unix_ms(const struct timespec& t) {
    // A time of exactly zero and a time before 1970 both give 0, which also keeps negative seconds
    // out of the unsigned cast. Parts of a millisecond are cut off, not rounded.
    if (t.tv_sec < 0 || (t.tv_sec == 0 && t.tv_nsec == 0)) return 0;
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1'000'000;
}

// Ends the directory stream on every way out. closedir also closes the descriptor behind it, so
// once fdopendir has succeeded that descriptor must not be closed separately.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Regular files of the shared folder, judged by their own metadata (lstat).
void add_shared_folder_files(const fs::path& dir, std::vector<SharedFileEntry>& out) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    std::unique_ptr<DIR, DirCloser> listing(::fdopendir(fd));
    if (!listing) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        // The dot test also drops "." and "..", and the temporary files of uploads still being
        // received fail both tests.
        if (name.starts_with('.') || name.ends_with(".part")) continue;
        if (!is_valid_utf8(name)) continue;
        struct stat st {};
        // An entry deleted since readdir returned it fails here and is skipped. A link is judged
        // as a link, so the regular-file test below rejects it.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        out.push_back(SharedFileEntry{stable_file_id("box", name), std::string(name),
                                      static_cast<uint64_t>(st.st_size), unix_ms(st.st_mtim),
                                      kSourceReceived});
    }
}

// The pointer leads into the list itself, so it may be used only inside the `with` call that
// supplied the list; afterwards another thread can drop the record.
FileTransferStatus* find_transfer(std::deque<FileTransferStatus>& list, uint64_t id) {
    for (auto& t : list) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

}  // namespace

uint64_t FileShareHub::begin_transfer(std::string name, std::string direction,
                                      uint64_t total_bytes) {
    const uint64_t id = next_transfer_id.fetch_add(1);
    FileTransferStatus t;
    t.id = id;
    t.name = std::move(name);
    t.direction = std::move(direction);
    t.total_bytes = total_bytes;
    t.state = kStateRunning;
    transfers.with([&](auto& list) {
        // Dropping before adding keeps the limit: 20 records become 19, then 20 again. The oldest
        // goes even if it is still running, and later writes for its id find nothing.
        if (list.size() >= kMaxTransfers) list.pop_back();
        list.push_front(std::move(t));
    });
    return id;
}

void FileShareHub::finish_transfer(uint64_t id, uint64_t bytes, float speed_mbps,
                                   std::string saved_path) {
    transfers.with([&](auto& list) {
        if (FileTransferStatus* t = find_transfer(list, id)) {
            t->done_bytes = bytes;
            // The total is set to the bytes really moved, so a finished record shows done equal to
            // total even when the size given at the start was 0 or different.
            t->total_bytes = bytes;
            t->speed_mbps = speed_mbps;
            t->state = kStateDone;
            t->saved_path = std::move(saved_path);
        }
    });
}

// The byte counts and the speed stay as last written, so the record still shows how far the
// transfer got.
void FileShareHub::fail_transfer(uint64_t id, std::string error) {
    transfers.with([&](auto& list) {
        if (FileTransferStatus* t = find_transfer(list, id)) {
            t->state = kStateError;
            t->error = std::move(error);
        }
    });
}

std::vector<SharedFileEntry> FileShareHub::list_hosted_files() {
    // The metadata of staged files is read outside the lock: a staged path may
    // lie on a slow or stalled file system, and the stage routes and the
    // status route must not wait behind it.
    const std::vector<StagedFile> candidates = staged.copy();
    std::vector<SharedFileEntry> entries;
    std::vector<StagedFile> gone;
    for (const StagedFile& s : candidates) {
        struct stat st {};
        if (::stat(s.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            gone.push_back(s);
            continue;
        }
        const std::string file_name = s.path.filename().string();
        entries.push_back(SharedFileEntry{
            s.id, is_valid_utf8(file_name) && !file_name.empty() ? file_name : "shared.bin",
            static_cast<uint64_t>(st.st_size), unix_ms(st.st_mtim), kSourceStaged});
    }
    if (!gone.empty()) {
        // The list may have changed since it was copied, so entries are matched by id and path,
        // not by position, and files staged in the meantime stay.
        staged.with([&](auto& list) {
            std::erase_if(list, [&](const StagedFile& s) {
                return std::find(gone.begin(), gone.end(), s) != gone.end();
            });
        });
    }

    add_shared_folder_files(shared_dir, entries);

    // A stable sort keeps staged files ahead of folder files when both time and name are equal.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SharedFileEntry& a, const SharedFileEntry& b) {
                         if (a.modified_ms != b.modified_ms) return a.modified_ms > b.modified_ms;
                         return a.name < b.name;
                     });
    return entries;
}

float transfer_speed_mbps(uint64_t bytes, std::chrono::steady_clock::duration elapsed) {
    const float seconds = std::chrono::duration<float>(elapsed).count();
    // The lower bound avoids a division by zero: 1 MiB in no measurable time gives 1000.
    return (static_cast<float>(bytes) / 1048576.0f) / std::max(seconds, 0.001f);
}

// The state is neither checked nor changed, so progress has to be written before finish_transfer;
// a later write would replace its final figures.
void write_transfer_progress(FileShareHub& hub, uint64_t id, uint64_t done_bytes,
                             uint64_t total_bytes, float speed_mbps) {
    hub.transfers.with([&](auto& list) {
        if (FileTransferStatus* t = find_transfer(list, id)) {
            t->done_bytes = done_bytes;
            if (total_bytes != 0) t->total_bytes = total_bytes;
            t->speed_mbps = speed_mbps;
        }
    });
}

bool ProgressPacer::due() {
    const auto now = clock_();
    if (now - last_ < kProgressInterval) return false;
    // The interval restarts from this call, not from a fixed grid. Counting from 0, calls at 130,
    // 240 and 260 ms give true, false, true, since 240 is only 110 ms after 130.
    last_ = now;
    return true;
}

}  // namespace vh::file_share
