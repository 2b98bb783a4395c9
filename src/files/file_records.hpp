#pragma once
// The two records of file sharing that travel as JSON: one transfer as the
// control-center page follows it, and one file that this host offers.

#include <cstdint>
#include <string>

#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace vh::file_share {

// One transfer in either direction.
struct FileTransferStatus {
    uint64_t id = 0;
    std::string name;
    std::string direction;  // "upload" (this process sends) or "download" (it receives)
    uint64_t done_bytes = 0;
    uint64_t total_bytes = 0;  // 0 while unknown
    float speed_mbps = 0;      // MiB per second since the transfer began
    std::string state;         // "running", "done" or "error"
    std::string error;         // empty unless state is "error"
    std::string saved_path;    // empty until done

    bool operator==(const FileTransferStatus&) const = default;
};

// One file that this host offers.
struct SharedFileEntry {
    std::string id;  // "box_…" for the shared folder, "stg_…" for a staged file
    std::string name;
    uint64_t size = 0;
    uint64_t modified_ms = 0;  // Unix milliseconds; 0 before 1970
    std::string source;        // "staged" or "received"

    bool operator==(const SharedFileEntry&) const = default;
};

inline constexpr const char* kDirectionUpload = "upload";
inline constexpr const char* kDirectionDownload = "download";
inline constexpr const char* kStateRunning = "running";
inline constexpr const char* kStateDone = "done";
inline constexpr const char* kStateError = "error";
inline constexpr const char* kSourceStaged = "staged";
inline constexpr const char* kSourceReceived = "received";

// The generic JSON forms: keys in ascending byte order when written, the speed
// widened to double precision like every generic reply of the web server.
nlohmann::json transfer_to_json(const FileTransferStatus& transfer);
nlohmann::json shared_file_to_json(const SharedFileEntry& entry);

// Another host's list entry: an object with the five keys (unknown keys
// skipped, a key given twice refused by the strict parser) or an array of the
// five values in the order id, name, size, modified_ms, source.
Result<SharedFileEntry> read_shared_file_entry(const json::Value& value);

}  // namespace vh::file_share
