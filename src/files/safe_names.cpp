/*
 * Turns text from outside into one file name that can be created on disk, and percent-encodes
 * query values. The order of the steps matters: the input becomes valid UTF-8 first because the
 * decoding and cutting helpers rely on it without checking, and trimming comes before the
 * device-name test and the two length cuts. Most helpers return views into their argument, so the
 * string behind them has to stay alive and unchanged while they are used.
 */
#include "files/safe_names.hpp"

#include <array>
#include <vector>

#include "util/unicode.hpp"

namespace vh::file_share {
namespace {

constexpr const char* kFallbackName = "shared_file.bin";
constexpr std::size_t kLongNameChars = 140;
constexpr std::size_t kCutNameChars = 120;

// Decodes one code point of valid UTF-8 at `pos`, moving `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto c0 = static_cast<unsigned char>(text[pos]);
    // The lead byte alone gives the length, and nothing checks that the following bytes exist,
    // hence the need for valid input. For C3 A9 the length is 2, the lead byte leaves 3, and (3 <<
    // 6) | 0x29 gives U+00E9.
    std::size_t len = c0 < 0x80 ? 1 : c0 < 0xE0 ? 2 : c0 < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c0 : len == 2 ? (c0 & 0x1F) : len == 3 ? (c0 & 0x0F) : (c0 & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    }
    pos += len;
    return cp;
}

std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        // Continuation bytes have the form 10xxxxxx; counting every other byte counts each
        // character once.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// The first `chars` characters of valid UTF-8.
std::string_view first_chars(std::string_view text, std::size_t chars) {
    std::size_t pos = 0;
    while (pos < text.size() && chars > 0) {
        next_code_point(text, pos);
        --chars;
    }
    return text.substr(0, pos);
}

// The longest prefix of valid UTF-8 of at most `bytes` bytes.
std::string_view first_bytes(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    // text[end] is the first byte to be dropped. If it is a continuation byte, the cut would split
    // a character, so it moves back to that character's lead byte: two 3-byte characters with a
    // limit of 4 are cut at 3.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

bool is_control(char32_t cp) {
    return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

bool is_reserved_char(char32_t cp) {
    switch (cp) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*':
            return true;
        default:
            return false;
    }
}

// Step 1: the last piece between separators that is not blank, untrimmed.
std::optional<std::string_view> last_component(std::string_view raw) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Running one step past the last byte closes the final piece as well. "a/b/" gives "a", "b"
    // and an empty piece, and the search from the back returns "b".
    for (std::size_t i = 0; i <= raw.size(); ++i) {
        if (i == raw.size() || raw[i] == '/' || raw[i] == '\\') {
            pieces.push_back(raw.substr(start, i - start));
            start = i + 1;
        }
    }
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (!trim_white_space(*it).empty()) return *it;
    }
    return std::nullopt;
}

// Only the part before the first dot counts, so "con.tar.gz" is reserved, while "COM0" and "COM10"
// are not.
bool is_reserved_device_name(std::string_view name) {
    std::string head(name.substr(0, name.find('.')));
    for (char& c : head) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    for (auto reserved : kPlain) {
        if (head == reserved) return true;
    }
    if (head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT"))) {
        return head[3] >= '1' && head[3] <= '9';
    }
    return false;
}

}  // namespace

StemAndExtension split_stem_extension(std::string_view name) {
    // Without this test the last dot would split ".." into the stem "." and an empty extension.
    if (name == "..") return {name, std::nullopt};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string sanitize_shared_filename(std::string_view raw_input) {
    // Every later step works on characters, so outside bytes become valid
    // UTF-8 first.
    const std::string raw = utf8_lossy(raw_input);
    // The component is a view into `raw`, which therefore has to remain a named local until the
    // loop below has copied it.
    const auto component = last_component(raw);
    if (!component) return kFallbackName;

    std::string name;
    name.reserve(component->size());
    for (std::size_t pos = 0; pos < component->size();) {
        const std::size_t start = pos;
        const char32_t cp = next_code_point(*component, pos);
        if (is_control(cp) || is_reserved_char(cp)) {
            // One "_" stands for the whole character, however many bytes it had: U+0085, two bytes
            // long, becomes a single "_".
            name += '_';
        } else {
            name.append(*component, start, pos - start);
        }
    }

    // "..hidden. " has its first kept byte at 2 and its last at 7, which leaves the 6 bytes of
    // "hidden". A name of dots and blanks alone has no such byte and gets the fallback.
    const std::size_t first = name.find_first_not_of(". ");
    if (first == std::string::npos) return kFallbackName;
    name = name.substr(first, name.find_last_not_of(". ") - first + 1);

    // Tested after trimming, which can uncover such a name: " con" becomes "con" and then "_con".
    if (is_reserved_device_name(name)) name.insert(name.begin(), '_');

    if (count_chars(name) > kLongNameChars) {
        // Both parts are views into `name`, so the new name is built completely in temporaries
        // before it is assigned. A 137-character stem with ".txt" makes 141 characters and comes
        // out as 120 + 4 = 124.
        const auto [stem, extension] = split_stem_extension(name);
        if (extension) {
            name = std::string(first_chars(stem, kCutNameChars)) + "." + std::string(*extension);
        } else {
            name = std::string(first_chars(name, kCutNameChars));
        }
    }

    if (name.size() > kMaxSafeNameBytes) {
        const auto [stem, extension] = split_stem_extension(name);
        // The stem keeps at least its first character, so the cut never turns
        // the name into a hidden ".ext" file.
        const std::size_t first_char_bytes = first_chars(stem, 1).size();
        if (extension && extension->size() + 1 + first_char_bytes <= kMaxSafeNameBytes) {
            // The 1 is for the dot. With "txt" the stem may take 196 bytes; if its characters are
            // 3 bytes each, 65 of them fit, and the name ends up at 199 bytes.
            const std::size_t stem_budget = kMaxSafeNameBytes - 1 - extension->size();
            name = std::string(first_bytes(stem, stem_budget)) + "." + std::string(*extension);
        } else {
            name = std::string(first_bytes(name, kMaxSafeNameBytes));
        }
    }
    return name;
}

std::string url_encode_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // As a signed char, a byte above 0x7F would be negative and index outside kHex. Unsigned,
        // 0xE1 gives the digits 14 and 1, thus "%E1".
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace vh::file_share
