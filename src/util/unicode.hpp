#pragma once
// UTF-8 text helpers shared by every reader of outside text (PINs, short codes,
// product strings, file contents). They work on bytes and never allocate unless
// they build a new text.

#include <string>
#include <string_view>

namespace vh {

// True for the code points of the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Removes Unicode White_Space from both ends of UTF-8 text. Bytes that are not
// a complete white-space sequence stop the trim, so invalid UTF-8 is left as is.
std::string_view trim_white_space(std::string_view text);

// True when the text holds only white space (or nothing).
bool is_blank(std::string_view text);

// Strict UTF-8: shortest forms only, no surrogates (U+D800..U+DFFF), nothing
// above U+10FFFF, no truncated sequences.
bool is_valid_utf8(std::string_view text);

// Decodes UTF-8, replacing each maximal invalid subpart with U+FFFD, the way
// browsers and most libraries do, so the result is always valid UTF-8.
std::string utf8_lossy(std::string_view text);

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF
// become U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace vh
