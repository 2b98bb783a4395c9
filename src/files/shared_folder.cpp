/*
 * Chooses the folder for received files and suggests free names in it. unique_dest_path only looks
 * at what is there, so its caller has to claim the name with a call that refuses a taken one, as
 * move_to_free_name does.
 */
#include "files/shared_folder.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

#include "files/safe_names.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"
#include "util/user_dirs.hpp"

namespace vh::file_share {
namespace {

namespace fs = std::filesystem;

bool entry_exists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

fs::path downloads_folder() {
    return paths::xdg_user_dir("DOWNLOAD", "Downloads");
}

fs::path shared_files_dir() {
    fs::path dir;
    if (const fs::path downloads = downloads_folder(); !downloads.empty()) {
        dir = downloads / "VellHarbor_Files";
    } else if (const fs::path local = paths::localappdata_dir(); !local.empty()) {
        dir = local / "VellHarbor" / "SharedFiles";
    } else {
        dir = "VellHarbor_Files";
    }
    std::error_code ec;
    // The error_code overload keeps a file system error from being thrown; the path is returned
    // either way.
    fs::create_directories(dir, ec);
    return dir;
}

fs::path unique_dest_path(const fs::path& dir, std::string_view name) {
    const fs::path candidate = dir / fs::path(std::string(name));
    if (!entry_exists(candidate)) return candidate;

    // These names have no usable last part to number. ".." exists in any readable folder, so it
    // leads to "file (1)".
    const bool no_component = name.empty() || name == "." || name == ".." || name.ends_with('/');
    const auto [stem_view, extension] =
        no_component ? StemAndExtension{"file", std::nullopt} : split_stem_extension(name);
    const std::string stem(stem_view);
    for (int n = 1; n <= 9999; ++n) {
        std::string file = stem + " (" + std::to_string(n) + ")";
        // Only the last extension moves behind the number: "a.tar.gz" becomes "a.tar (1).gz". The
        // empty extension of "notes." is dropped with its dot, giving "notes (1)".
        if (extension && !extension->empty()) file.append(".").append(*extension);
        const fs::path next = dir / file;
        if (!entry_exists(next)) return next;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return dir / (stem + "_" + std::to_string(ms) + ".bin");
}

}  // namespace vh::file_share
