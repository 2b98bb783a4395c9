#pragma once
// The client side of another host's file routes: downloading one file it
// offers into the shared folder, and sending one local file to its upload
// route. Both stream (64 KiB pieces between disk and network), so memory does
// not grow with the file, and both block their thread until the end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "files/http_endpoint.hpp"
#include "files/share_hub.hpp"
#include "util/result.hpp"

namespace vh::file_share {

// Time-outs of the file clients: resolving and connecting, and the longest
// pause of the connection once it stands.
inline constexpr uint32_t kFileConnectTimeoutMs = 8'000;
inline constexpr uint32_t kFileStallTimeoutMs = 30'000;

// Fetches GET /api/files/download/{id}[?pin=] into the hub's shared folder:
// the body goes straight into "{dest name}.{transfer id}.part" beside the
// free destination chosen once the answer is 200, and the part file moves to
// a free name only when the body is whole; on any failure it is deleted. The
// outcome is the hub's transfer record ("download", under the safe name of
// `file_name`); the same text is returned for callers that want it.
Status download_file_from_host(const HttpEndpoint& endpoint, std::string_view pin,
                               std::string_view file_id, std::string_view file_name,
                               FileShareHub& hub);

// Told (bytes sent, file size, MiB/s) at most every 120 ms, when the last byte
// has gone out, and once more on success.
using UploadProgress = std::function<void(uint64_t sent, uint64_t size, float rate)>;

// Posts the file to /api/files/upload?name={safe name}[&pin=] with its exact
// length. With a hub the upload keeps a transfer record ("upload"). Returns
// the safe name, or the failure text.
Result<std::string> upload_file_to_host(const HttpEndpoint& endpoint, std::string_view pin,
                                        const std::filesystem::path& path, FileShareHub* hub,
                                        const UploadProgress& progress = {});

}  // namespace vh::file_share
