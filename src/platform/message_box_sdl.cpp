#include "platform/message_box_sdl.hpp"

#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "platform/process_output.hpp"

extern char** environ;

namespace vh::platform {
namespace {

// zenity's text is Pango markup: the guide's "&" and "<->" must stay text.
std::string markup_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The desktop's own dialog, waited for; false when zenity cannot be started.
bool show_with_zenity(const std::string& caption, const std::string& text) {
    const auto zenity = find_program_on_path("zenity");
    if (!zenity) return false;
    std::vector<std::string> args = {zenity->string(), "--info", "--no-wrap", "--title=" + caption,
                                     "--text=" + markup_escaped(text)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // 127: the program itself could not run; anything else was a shown box.
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

}  // namespace

bool show_information_box(const std::string& caption_utf8, const std::string& text_utf8) {
    if (show_with_zenity(caption_utf8, text_utf8)) return true;
    // SDL's own box needs no SDL_Init and no window and shows itself from a
    // process of its own on X11, so any thread may call this while the
    // viewer runs on; it needs the X server's core fonts.
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption_utf8.c_str(),
                                    text_utf8.c_str(), nullptr) == 0;
}

}  // namespace vh::platform
