#include "web/disk_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "files/safe_names.hpp"
#include "platform/process_spawn.hpp"

namespace vh::web_server {
namespace {

struct OpenedFile {
    std::shared_ptr<platform::OwnedFd> fd;  // none: 404
    uint64_t length = 0;
};

OpenedFile open_for_download(const std::filesystem::path& path, bool follow_links) {
    struct stat st {};
    const int looked = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (looked != 0) return {};
    const int flags = O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    auto fd = std::make_shared<platform::OwnedFd>(::open(path.c_str(), flags));
    if (!fd->valid()) return {};
    return OpenedFile{std::move(fd), static_cast<uint64_t>(st.st_size)};
}

bool is_header_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

bool is_visible_ascii_value(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

}  // namespace

std::string attachment_disposition(std::string_view download_name) {
    std::string safe = file_share::sanitize_shared_filename(download_name);
    for (char& c : safe) {
        if (c == '"') c = '_';
    }
    return "attachment; filename=\"" + safe + "\"; filename*=UTF-8''" +
           file_share::url_encode_component(download_name);
}

asio::awaitable<Reply> stream_disk_file_response(
    const Request& request, std::filesystem::path path, std::string download_name,
    std::vector<std::pair<std::string, std::string>> extra_headers, bool follow_links) {
    auto open = [path, follow_links] { return open_for_download(path, follow_links); };
    OpenedFile file = co_await on_blocking_pool(request, std::move(open));
    if (!file.fd) co_return Reply::empty(http::status::not_found);

    Reply reply = Reply::empty(http::status::ok);
    reply.headers.emplace_back("Content-Type", "application/octet-stream");
    reply.headers.emplace_back("Content-Length", std::to_string(file.length));
    reply.headers.emplace_back("Content-Disposition", attachment_disposition(download_name));
    for (auto& [name, value] : extra_headers) {
        if (!is_header_name(name)) co_return Reply::empty(http::status::internal_server_error);
        if (!is_visible_ascii_value(value)) continue;
        reply.headers.emplace_back(std::move(name), std::move(value));
    }
    reply.source = std::make_shared<BodySource>();
    reply.source->length = file.length;
    // Nothing is read for a HEAD: its body is never asked for.
    reply.source->file = std::move(file.fd);
    co_return reply;
}

}  // namespace vh::web_server
