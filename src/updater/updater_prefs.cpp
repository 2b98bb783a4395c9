#include "updater/updater_prefs.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "util/file_read.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"

namespace vh::updater {
namespace {

constexpr const char* kKey = "auto_update_on_startup";
// The file is one short object; anything far larger is not the preference.
constexpr std::size_t kPrefsFileLimit = 1024 * 1024;
constexpr int kMaxNesting = 128;

}  // namespace

std::filesystem::path updater_prefs_path() {
    const std::filesystem::path appdata = paths::appdata_dir();
    if (appdata.empty()) return "vellharbor_updater_prefs.json";
    return appdata / "VellHarbor" / "updater_prefs.json";
}

bool updater_prefs_from_text(std::string_view text) {
    // A byte-order mark is no JSON white space; nlohmann would skip it.
    if (!is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return true;
    if (text.find('\0') != std::string_view::npos) return true;

    // Only the preference's own key may not repeat: other keys are ignored
    // whatever they hold, a repeated one included.
    int depth = 0;
    int key_seen = 0;
    bool invalid = false;
    const auto on_event = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        switch (event) {
            case E::object_start:
            case E::array_start:
                if (++depth > kMaxNesting) invalid = true;
                break;
            case E::object_end:
            case E::array_end:
                --depth;
                break;
            case E::key:
                if (depth == 1 && parsed.get<std::string>() == kKey) ++key_seen;
                break;
            case E::value:
                if (parsed.is_number_float() && !std::isfinite(parsed.get<double>())) {
                    invalid = true;
                }
                break;
        }
        return !invalid;
    };
    const nlohmann::json value =
        nlohmann::json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/false);
    if (invalid || value.is_discarded() || !value.is_object() || key_seen > 1) return true;
    const auto it = value.find(kKey);
    if (it == value.end()) return true;
    if (!it->is_boolean()) return true;
    return it->get<bool>();
}

bool load_updater_prefs() {
    const auto text = read_file_bounded(updater_prefs_path(), kPrefsFileLimit);
    if (!text) return true;
    return updater_prefs_from_text(*text);
}

}  // namespace vh::updater
