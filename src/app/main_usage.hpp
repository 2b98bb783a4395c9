#pragma once
// The usage text that --help and -h print.

#include <string_view>

namespace vh::app {

// Ten lines, 788 bytes of UTF-8; every description starts in column 47. The
// texts name VellHarbor.exe, as the program has always printed them.
std::string_view usage_text();

}  // namespace vh::app
