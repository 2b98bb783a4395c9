#pragma once
// One update offer and the answer of an update check, as they travel to the
// page and back: the page shows the check's answer and hands the chosen
// candidate, unchanged, to the apply route.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_strict.hpp"
#include "util/json_write.hpp"
#include "util/result.hpp"

namespace vh::updater {

// Where an offer comes from.
inline constexpr std::string_view kSourceLocalSetup = "local_setup";
inline constexpr std::string_view kSourceCloud = "cloud";
inline constexpr std::string_view kSourceUrl = "url";
inline constexpr std::string_view kSourcePeer = "peer";

struct UpdateCandidate {
    std::string version;       // as the source states it, not normalised
    std::string source_label;  // for people
    std::string source_kind;   // one of the four kinds above
    bool tls = false;
    std::string host;  // empty for a local installer
    std::uint16_t port = 0;
    std::string path;
    std::string local_file;       // full path of a local installer; empty for remote offers
    std::string expected_sha256;  // hex; empty only for local installers
    std::uint64_t size_bytes = 0;
    std::string notes;

    bool operator==(const UpdateCandidate&) const = default;
};

struct UpdateCheckResult {
    std::string current_version;
    bool available = false;
    std::uint64_t checked_sources = 0;
    std::optional<UpdateCandidate> candidate;
    std::string message;
    bool auto_update_enabled = true;
    std::string cloud_url;
    // False when no place answered at all: nothing is known about newer
    // versions, so the page must not call this one the latest.
    bool any_source_answered = true;

    bool operator==(const UpdateCheckResult&) const = default;
};

// Keys in alphabetical order, as every reply of the web server.
void write_update_candidate(json::Writer& out, const UpdateCandidate& candidate);
// The candidate is null when absent.
void write_update_check_result(json::Writer& out, const UpdateCheckResult& result);
std::string update_check_result_json(const UpdateCheckResult& result);

// The apply route's candidate: an object with all eleven keys of their JSON
// types (port 0..65535); unknown keys are ignored.
Result<UpdateCandidate> read_update_candidate(const json::Value& value);

}  // namespace vh::updater
