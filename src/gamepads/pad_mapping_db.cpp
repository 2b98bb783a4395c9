#include "gamepads/pad_mapping_db.hpp"

#include <cstdlib>
#include <system_error>

#include "util/file_read.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"

namespace vh::gamepads {

namespace fs = std::filesystem;

namespace {

// SDL's own database is well under 1 MiB; a far larger file is not one.
constexpr std::uintmax_t kMaxDbBytes = 16u << 20;

std::optional<std::string> read_text(const fs::path& p) {
    auto text = read_file_bounded(p, kMaxDbBytes);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return text;
}

}  // namespace

uint32_t count_mapping_lines(std::string_view text) {
    uint32_t n = 0;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = trim_white_space(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (!line.empty() && line.front() != '#' && line.find(',') != std::string_view::npos) ++n;
    }
    return n;
}

std::vector<fs::path> mapping_db_candidates() {
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) {
        out.push_back(exe.parent_path() / "assets" / "gamecontrollerdb.txt");
        out.push_back(exe.parent_path() / "gamecontrollerdb.txt");
    }
    // Local application data falls back to the XDG data folder when the variable
    // is unset, as everywhere in the program; a set but non-UTF-8 value is skipped.
    const char* local = std::getenv("LOCALAPPDATA");
    if (local == nullptr || is_valid_utf8(local)) {
        const fs::path dir = paths::localappdata_dir();
        if (!dir.empty())
            out.push_back(dir / "Programs" / "VellHarbor" / "assets" / "gamecontrollerdb.txt");
    }
    out.push_back(fs::path("assets") / "gamecontrollerdb.txt");
    out.push_back("gamecontrollerdb.txt");
    // The machine-wide copy a system package installs, last as the fixed
    // install folder elsewhere.
    out.push_back("/usr/share/vellharbor/gamecontrollerdb.txt");
    return out;
}

MappingDb load_sdl_gamecontroller_db_from(const std::vector<fs::path>& candidates) {
    for (const auto& p : candidates) {
        auto text = read_text(p);
        if (!text) continue;
        const uint32_t n = count_mapping_lines(*text);
        if (n > 0) return MappingDb{std::move(*text), n};
    }
    return {};
}

MappingDb load_sdl_gamecontroller_db() {
    return load_sdl_gamecontroller_db_from(mapping_db_candidates());
}

}  // namespace vh::gamepads
