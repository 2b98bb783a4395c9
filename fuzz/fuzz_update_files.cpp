// What the updater reads from other machines and from disk: installer
// archives and downloads, manifests, and the page's update candidates. The
// first byte picks the mode:
//   0: the rest is a download or installer file; an executable taken out of it
//      is the input itself (a bare ELF) or fits in the inflate cap;
//   1: the rest is a manifest's JSON; one that reads writes back to JSON that
//      reads as the same manifest;
//   2: the rest is a candidate's JSON, the same round trip.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "updater/updater_archive.hpp"
#include "updater/updater_candidate.hpp"
#include "updater/updater_manifest.hpp"
#include "updater/updater_version.hpp"

using namespace vh::updater;

namespace {

// Small, so inputs that inflate far reach the cap within the time limit.
constexpr std::size_t kCap = 4 * 1024 * 1024;

void archive_mode(std::span<const std::uint8_t> bytes) {
    auto exe = extract_vellharbor_exe_from_setup_bytes(bytes, kCap);
    if (!exe) return;
    const bool archive =
        bytes.size() >= 32 && std::string_view(reinterpret_cast<const char*>(bytes.data()) +
                                                   bytes.size() - kInstallerMagic.size(),
                                               kInstallerMagic.size()) == kInstallerMagic;
    if (!archive &&
        !(exe->size() == bytes.size() && std::equal(exe->begin(), exe->end(), bytes.begin())))
        std::abort();
    if (archive && exe->size() > kCap) std::abort();
}

void manifest_mode(std::string_view text) {
    auto m = parse_update_manifest(text);
    if (!m) return;
    (void)parse_semver(m->version);
    auto again = parse_update_manifest(update_manifest_json(*m));
    if (!again || !(*again == *m)) std::abort();
}

void candidate_mode(std::string_view text) {
    auto value = vh::json::parse_strict(text);
    if (!value) return;
    auto c = read_update_candidate(*value);
    if (!c) return;
    vh::json::Writer w;
    write_update_candidate(w, *c);
    auto back = vh::json::parse_strict(w.str());
    if (!back) std::abort();
    auto again = read_update_candidate(*back);
    if (!again || !(*again == *c)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    switch (data[0] % 3) {
        case 0:
            archive_mode(rest);
            break;
        case 1:
            manifest_mode(text);
            break;
        default:
            candidate_mode(text);
            break;
    }
    return 0;
}
