#include "web/host_file_routes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "files/file_ids.hpp"
#include "util/unicode.hpp"
#include "web/disk_stream.hpp"
#include "web/file_gate.hpp"

namespace vh::web_server {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> query_value(const Request& request, const char* key) {
    const auto it = request.query.find(key);
    if (it == request.query.end()) return std::nullopt;
    return it->second;
}

struct FoundFile {
    fs::path path;
    std::string name;
    bool in_shared_folder = false;
};

// The first staged entry of that id whose path is a regular file now. The
// list is copied under its lock and looked at without it, as the listing
// does: a staged path may lie on a slow file system.
std::optional<FoundFile> find_staged(file_share::FileShareHub& hub, const std::string& id) {
    for (const file_share::StagedFile& s : hub.staged.copy()) {
        if (s.id != id) continue;
        struct stat st {};
        if (::stat(s.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string name = s.path.filename().string();
        return FoundFile{s.path, is_valid_utf8(name) && !name.empty() ? name : "shared.bin", false};
    }
    return std::nullopt;
}

// The shared folder's own regular file (not a link, as in the listing) whose
// name gives that id.
std::optional<FoundFile> find_received(const fs::path& dir, const std::string& id) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<FoundFile> found;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name.ends_with(".part") || !is_valid_utf8(name)) continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (file_share::stable_file_id("box", name) != id) continue;
        found = FoundFile{dir / std::string(name), std::string(name), true};
        break;
    }
    ::closedir(listing);
    return found;
}

std::optional<FoundFile> find_offered(file_share::FileShareHub& hub, const std::string& id) {
    if (id.size() <= 3) return std::nullopt;
    if (id.starts_with("stg_")) return find_staged(hub, id);
    if (id.starts_with("box_")) return find_received(hub.shared_dir, id);
    return std::nullopt;
}

}  // namespace

asio::awaitable<Reply> api_files_list(std::shared_ptr<AppState> state, Request& request) {
    const std::optional<std::string> pin = query_value(request, "pin");
    if (!check_file_share_access(*request.headers, request.peer, pin, *state)) {
        co_return Reply::forbidden();
    }
    auto list = [state] { return state->files->list_hosted_files(); };
    std::vector<file_share::SharedFileEntry> files =
        co_await on_blocking_pool(request, std::move(list));
    const bool allow =
        state->engine->config->with([](const host::HostConfig& c) { return c.allow_file_share; });
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& f : files) entries.push_back(file_share::shared_file_to_json(f));
    const nlohmann::json reply = {
        {"ok", true},
        {"allow_file_share", allow},
        {"folder", utf8_lossy(state->files->shared_dir.native())},
        {"files", std::move(entries)},
    };
    co_return Reply::generic_json(reply);
}

asio::awaitable<Reply> api_files_download(std::shared_ptr<AppState> state, Request& request) {
    const std::optional<std::string> pin = query_value(request, "pin");
    if (!check_file_share_access(*request.headers, request.peer, pin, *state)) {
        co_return Reply::forbidden();
    }
    const auto it = request.params.find("id");
    const std::string id = it == request.params.end() ? std::string() : it->second;
    auto find = [state, id] { return find_offered(*state->files, id); };
    std::optional<FoundFile> found = co_await on_blocking_pool(request, std::move(find));
    if (!found) co_return Reply::empty(http::status::not_found);
    std::vector<std::pair<std::string, std::string>> no_extra;
    co_return co_await stream_disk_file_response(request, std::move(found->path),
                                                 std::move(found->name), std::move(no_extra),
                                                 /*follow_links=*/!found->in_shared_folder);
}

}  // namespace vh::web_server
