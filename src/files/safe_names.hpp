#pragma once
// Names that arrive from outside (a peer's upload header, a query, another
// host's list, the local user) made safe to create on disk, and the
// percent-encoding of query values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vh::file_share {

// A name split at its last "." as the file-name rules of the shared folder
// see it: no "." or a "." only in front gives no extension; a trailing "."
// gives an empty one; ".." has none.
struct StemAndExtension {
    std::string_view stem;
    std::optional<std::string_view> extension;
};
StemAndExtension split_stem_extension(std::string_view name);

// Longest name the rules below ever give, in bytes. The character rule alone
// allows 140 characters (420 bytes of Vietnamese), beyond the 255-byte name
// limit of Linux file systems, and the free-name suffix " (9999)" and the
// partial-download suffix ".{id}.part" still come on top.
inline constexpr std::size_t kMaxSafeNameBytes = 200;

// One safe file name: the last non-blank path component, control and
// reserved characters (< > : " / \ | ? *) replaced by "_", dots and blanks cut
// at both ends, reserved device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// before the first ".", any case) prefixed with "_", names above 140
// characters cut to 120 (the extension kept whole), then cut to at most
// kMaxSafeNameBytes bytes on a character boundary, keeping the extension when
// it fits. The Windows rules stay because Windows peers read these names too.
// Never empty: "shared_file.bin" stands in. Invalid UTF-8 is read as U+FFFD.
std::string sanitize_shared_filename(std::string_view raw);

// Percent-encoding of one query value over its bytes: letters, digits and
// "-._~" stay, every other byte becomes %XX (upper-case hex); a space is %20.
std::string url_encode_component(std::string_view text);

}  // namespace vh::file_share
