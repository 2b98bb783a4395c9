#pragma once
// Names from fixed-size UTF-16 fields (device and adapter descriptions in the
// formats other machines and drivers report) as UTF-8 text.

#include <cstddef>
#include <string>

namespace vh::capture {

// The text ends at the first zero unit or after `max_len` units; unpaired surrogates
// become U+FFFD; leading and trailing Unicode White_Space is removed.
std::string wide_to_string(const char16_t* chars, size_t max_len);

}  // namespace vh::capture
