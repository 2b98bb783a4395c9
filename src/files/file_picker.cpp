#include "files/file_picker.hpp"

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/process_output.hpp"

namespace vh::file_share {
namespace {

// The chosen paths come back on one line each. A newline inside a file name
// would split it into names that do not exist, which the callers drop like
// any vanished file; no other separator zenity accepts is safer.
constexpr const char* kSeparator = "\n";
// Far beyond what a dialog returns; bounds what a broken program can make us hold.
constexpr std::size_t kMaxDialogOutput = 4 * 1024 * 1024;

// One dialog at a time in this process. A second request while one is open
// (a double click, the page's two pick buttons, the viewer's menu and hotkey)
// would stack dialogs the user has to close one by one, each sending or
// offering files on its own; it is answered as a cancelled dialog instead.
std::atomic<bool> dialog_open{false};

class DialogTurn {
  public:
    DialogTurn() : mine_(!dialog_open.exchange(true)) {}
    ~DialogTurn() {
        if (mine_) dialog_open.store(false);
    }
    DialogTurn(const DialogTurn&) = delete;
    DialogTurn& operator=(const DialogTurn&) = delete;
    bool mine() const { return mine_; }

  private:
    bool mine_;
};

bool display_available() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return true;
    }
    return false;
}

}  // namespace

std::vector<std::filesystem::path> pick_local_files_with_zenity(std::string_view title) {
    if (!display_available()) return {};
    const auto zenity = platform::find_program_on_path("zenity");
    if (!zenity) return {};
    const DialogTurn turn;
    if (!turn.mine()) return {};

    // "*" and not "*.*": names without a dot are ordinary here.
    const std::vector<std::string> args = {
        "--file-selection",
        "--multiple",
        std::string("--separator=") + kSeparator,
        "--title=" + std::string(title),
        "--file-filter=Tất cả tệp (*.*) | *",
    };
    auto run = platform::run_program_capturing_stdout(*zenity, args, kMaxDialogOutput);
    if (!run || run->exit_code != 0) return {};

    std::vector<std::filesystem::path> picked;
    std::string_view rest = run->stdout_text;
    while (!rest.empty()) {
        const std::size_t eol = rest.find('\n');
        const std::string_view line = rest.substr(0, eol);
        if (!line.empty()) picked.emplace_back(std::string(line));
        if (eol == std::string_view::npos) break;
        rest.remove_prefix(eol + 1);
    }
    return picked;
}

}  // namespace vh::file_share
