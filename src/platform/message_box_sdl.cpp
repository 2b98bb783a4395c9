#include "platform/message_box_sdl.hpp"

#include <SDL.h>

namespace vh::platform {

bool show_information_box(const std::string& caption_utf8, const std::string& text_utf8) {
    // Needs no SDL_Init and no window: SDL shows the box from a process of its
    // own on X11, so any thread may call this while the viewer runs on.
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption_utf8.c_str(),
                                    text_utf8.c_str(), nullptr) == 0;
}

}  // namespace vh::platform
