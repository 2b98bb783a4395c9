#pragma once
// A file on disk sent as a download: the connection hands the open file to
// the kernel, which sends it from the page cache in steps as the client takes
// them, so a download of any size holds no buffer of ours and a slow client
// slows the disk reads.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "web/http_types.hpp"

namespace vh::web_server {

// 200 with content-type application/octet-stream, content-length (the size
// read before opening), content-disposition "attachment; filename=\"{safe
// name}\"; filename*=UTF-8''{encoded name}", then the extra headers in order,
// each left out when its value holds anything but tabs and visible ASCII.
// 404 when the file cannot be read or opened; 500 when an extra header's
// name is no header name. HEAD gets the same head and reads nothing.
// `follow_links` false refuses a link where the file should be (the shared
// folder's own files). The file is looked at and opened on the blocking pool.
asio::awaitable<Reply> stream_disk_file_response(
    const Request& request, std::filesystem::path path, std::string download_name,
    std::vector<std::pair<std::string, std::string>> extra_headers, bool follow_links = true);

// The content-disposition value for a download name.
std::string attachment_disposition(std::string_view download_name);

}  // namespace vh::web_server
