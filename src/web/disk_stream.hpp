#pragma once
// A file on disk sent as a download: read by a thread of its own in 64 KiB
// chunks, at most 8 of them waiting for the client, so a download of any size
// holds half a megabyte at most and a slow client slows the disk reads.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "web/http_types.hpp"

namespace vh::web_server {

inline constexpr std::size_t kDiskChunkBytes = 64 * 1024;
inline constexpr std::size_t kDiskChunksQueued = 8;

// 200 with content-type application/octet-stream, content-length (the size
// read before opening), content-disposition "attachment; filename=\"{safe
// name}\"; filename*=UTF-8''{encoded name}", then the extra headers in order,
// each left out when its value holds anything but tabs and visible ASCII.
// 404 when the file cannot be read or opened; 500 when an extra header's
// name is no header name; 503 when no reader thread can be started. HEAD gets
// the same head and starts no reader. `follow_links` false refuses a link
// where the file should be (the shared folder's own files). The file is
// looked at and opened on the blocking pool.
asio::awaitable<Reply> stream_disk_file_response(
    const Request& request, std::filesystem::path path, std::string download_name,
    std::vector<std::pair<std::string, std::string>> extra_headers, bool follow_links = true);

// The content-disposition value for a download name.
std::string attachment_disposition(std::string_view download_name);

}  // namespace vh::web_server
