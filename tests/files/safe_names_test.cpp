/*
 * Checks the pure text functions behind shared file names: cleaning a received name, deriving an
 * id, percent-encoding and splitting off the extension. Most tests run a table of inputs and
 * expected results, so a new rule usually means a new row. Cleaning applies two separate limits,
 * one counted in characters on the stem and one counted in bytes on the whole name, and the cases
 * near both limits are built with the repeat helper. No test here touches the disk.
 */
#include "files/safe_names.hpp"

#include <gtest/gtest.h>

#include "files/file_ids.hpp"

namespace vh::file_share {
namespace {

// n counts pieces, not bytes: repeat("ệ", 2) is two letters but six bytes.
std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

struct SanitizeCase {
    std::string raw;
    std::string expected;
};

TEST(SanitizeSharedFilename, FollowsTheNameRules) {
    // With ".txt" this makes a stem past 140 characters, which is cut to 120 while the extension
    // stays. In the table, 150 letters after "a." are left whole, because this limit counts the
    // stem and not the extension.
    const std::string a196 = repeat("a", 196);
    // 100 two-byte Vietnamese letters: more than 140 bytes, but 100 characters.
    const std::string viet100 = repeat("ă", 100);
    // Both slash kinds separate folders and the last non-empty part is kept. Reserved device names
    // get an underscore in any letter case, with or without an extension, but COM10 and LPT0 are
    // not reserved. A byte that is not UTF-8 becomes U+FFFD, which is the three bytes EF BF BD.
    const SanitizeCase cases[] = {
        {"C:\\Users\\an\\report.pdf", "report.pdf"},
        {"photos/2024/", "2024"},
        {"x/\t", "x"},
        {"", "shared_file.bin"},
        {"   ", "shared_file.bin"},
        {"a<b>c:d|e?f*g", "a_b_c_d_e_f_g"},
        {" ..name.. ", "name"},
        {"....", "shared_file.bin"},
        {"con.txt", "_con.txt"},
        {"Lpt3", "_Lpt3"},
        {"COM10.log", "COM10.log"},
        {"LPT0", "LPT0"},
        {"nul", "_nul"},
        {"tab\there", "tab_here"},
        {"bell\x7f\xc2\x85", "bell__"},  // DEL and U+0085 are control characters
        {"\"q\"", "_q_"},
        {a196 + ".txt", repeat("a", 120) + ".txt"},
        {repeat("b", 150), repeat("b", 120)},
        {"a." + repeat("c", 150), "a." + repeat("c", 150)},
        {viet100, viet100},
        {"/ \t /", "shared_file.bin"},
        {"dir/ spaced name ", "spaced name"},
        {"ảnh chụp.png", "ảnh chụp.png"},
        {"bad\xff.txt", "bad\xEF\xBF\xBD.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_shared_filename(c.raw), c.expected) << "raw: " << c.raw;
    }
}

TEST(SanitizeSharedFilename, LongMultiByteNamesStayWithinTheByteCap) {
    // 140 Vietnamese letters pass the character rule (420 bytes).
    const std::string long_stem = repeat("ệ", 140);
    // 420 bytes of stem and 5 of ".docx" make 425, so here the byte cap does the cutting and it
    // takes from the stem, not the extension.
    const std::string cut = sanitize_shared_filename(long_stem + ".docx");
    EXPECT_LE(cut.size(), kMaxSafeNameBytes);
    EXPECT_TRUE(cut.ends_with(".docx"));
    // Cut on a character boundary: (200 - 5) bytes leave 65 whole letters.
    EXPECT_EQ(cut, repeat("ệ", 65) + ".docx");

    const std::string no_dot = sanitize_shared_filename(repeat("ệ", 130));
    EXPECT_EQ(no_dot, repeat("ệ", 66));  // 198 bytes; a 67th would need 201

    // An extension that does not fit is cut with the rest.
    const std::string huge_ext = sanitize_shared_filename("a." + repeat("x", 300));
    EXPECT_EQ(huge_ext.size(), kMaxSafeNameBytes);
    // Two bytes for "a." and 198 for the rest make exactly 200.
    EXPECT_EQ(huge_ext, "a." + repeat("x", 198));

    // Four-byte characters are never split.
    const std::string emoji = sanitize_shared_filename(repeat("😀", 60));
    // 50 characters of 4 bytes fill the cap of 200 exactly.
    EXPECT_EQ(emoji, repeat("😀", 50));
}

TEST(SanitizeSharedFilename, ResultIsNeverEmptyOrAPath) {
    // These inputs are nothing but separators, dots and spaces, or end in a part that is. Each
    // must still give a plain file name.
    for (const std::string raw : {"/", "\\\\", ".", "..", " . ", "a/..", "..\\.."}) {
        const std::string name = sanitize_shared_filename(raw);
        EXPECT_FALSE(name.empty()) << raw;
        EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << raw;
        EXPECT_NE(name, "..") << raw;
        EXPECT_NE(name, ".") << raw;
    }
}

TEST(StableFileId, IsTheHashOfPrefixAndText) {
    // A literal value pins the hash: a change in how ids are computed would give known files new
    // ids, and this line would notice.
    EXPECT_EQ(stable_file_id("box", "hello.txt"), "box_4cb23e700daf3243");
    const std::string staged = stable_file_id("stg", "/home/an/hello.txt");
    EXPECT_TRUE(staged.starts_with("stg_"));
    EXPECT_EQ(staged.size(), 4u + 16u);
    // The prefix is hashed along with the text, so the digits after the underscore differ too and
    // not just the visible prefix.
    EXPECT_NE(staged.substr(4), stable_file_id("box", "/home/an/hello.txt").substr(4));
}

TEST(UrlEncodeComponent, EncodesEveryByteButTheUnreservedOnes) {
    // The case with a zero byte passes its length explicitly, since a string built from the bare
    // literal would stop at that byte and be empty.
    const std::pair<std::string, std::string> cases[] = {
        {"a b/ä", "a%20b%2F%C3%A4"},          {"AZaz09-._~", "AZaz09-._~"},
        {"+&=?#%", "%2B%26%3D%3F%23%25"},     {"", ""},
        {std::string("\0\xff", 2), "%00%FF"},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(url_encode_component(text), encoded);
}

TEST(SplitStemExtension, MatchesTheFileNameRules) {
    struct Case {
        std::string name;
        std::string stem;
        std::optional<std::string> extension;
    };
    // The split is at the last dot, except that a dot in first place starts a name and not an
    // extension. "a." has an empty extension, which is different from having none.
    const Case cases[] = {
        {"a.txt", "a", "txt"},      {"archive.tar.gz", "archive.tar", "gz"},
        {".bashrc", ".bashrc", {}}, {"a.", "a", ""},
        {"plain", "plain", {}},     {"..", "..", {}},
        {"..x", ".", "x"},
    };
    for (const auto& c : cases) {
        const auto [stem, extension] = split_stem_extension(c.name);
        EXPECT_EQ(stem, c.stem) << c.name;
        // Both sides become optional<std::string>, so a missing extension and an empty one compare
        // as unequal.
        EXPECT_EQ(extension ? std::optional<std::string>(std::string(*extension)) : std::nullopt,
                  c.extension)
            << c.name;
    }
}

}  // namespace
}  // namespace vh::file_share
