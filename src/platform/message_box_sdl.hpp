#pragma once
// A plain information box with one OK button and no owner window, shown on
// the calling thread until the user closes it: the desktop's zenity dialog
// where zenity is installed, else SDL's own message box.

#include <string>

namespace vh::platform {

// Blocks until the box is closed; false when it could not be shown.
bool show_information_box(const std::string& caption_utf8, const std::string& text_utf8);

}  // namespace vh::platform
