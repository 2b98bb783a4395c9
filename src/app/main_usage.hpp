#pragma once
// The usage text that --help and -h print.

#include <string_view>

namespace vh::app {

// Ten lines, 788 bytes of UTF-8; every description starts in column 47. The
// lines name the executable VellHarbor.exe: peers, scripts and the page read
// this text as it is, whatever the file is called on disk.
std::string_view usage_text();

}  // namespace vh::app
