#include "updater/updater_archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "installer_archive_writer.hpp"

namespace vh::updater {
namespace {

using tools::ArchiveEntry;
using tools::Bytes;

const char* kNotFound = "Không tìm thấy VellHarbor.exe trong gói cài đặt VHINST11";
const char* kNotElf = "Tệp cập nhật không phải định dạng ELF hợp lệ";

Bytes text_bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The test program itself: a native ELF of this build, read once in one go
// when a test first asks (not while tests are being listed).
const Bytes& own_image() {
    static const Bytes image = [] {
        std::ifstream in("/proc/self/exe", std::ios::binary | std::ios::ate);
        Bytes bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        return bytes;
    }();
    return image;
}

// An installer program in front, like the real one (it is an ELF too).
const Bytes& stub() {
    static const Bytes bytes(own_image().begin(), own_image().begin() + 4096);
    return bytes;
}

Bytes installer(const Bytes& content) {
    return tools::installer_bytes(stub(), tools::zlib_compress(content));
}

void put_le(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::string error_of(const Bytes& input, std::size_t cap = kInstallerInflateCap) {
    auto r = extract_vellharbor_exe_from_setup_bytes(input, cap);
    return r ? "<ok>" : r.error();
}

TEST(NativeElf, WantsA64BitLittleEndianImageOfThisMachine) {
    EXPECT_TRUE(is_native_elf(own_image()));
    Bytes header(own_image().begin(), own_image().begin() + 64);
    EXPECT_TRUE(is_native_elf(header));
    EXPECT_FALSE(is_native_elf(Bytes(header.begin(), header.begin() + 19)));

    Bytes wrong_class = header;
    wrong_class[4] = 1;  // ELFCLASS32
    Bytes wrong_order = header;
    wrong_order[5] = 2;  // big-endian
    Bytes wrong_machine = header;
    wrong_machine[18] ^= 0xFF;
    Bytes pe = header;
    pe[0] = 'M';
    pe[1] = 'Z';
    for (const Bytes& b : {wrong_class, wrong_order, wrong_machine, pe}) {
        EXPECT_FALSE(is_native_elf(b));
    }
}

TEST(InstallerArchive, ABareExecutableIsReturnedAsItIs) {
    auto bare = extract_vellharbor_exe_from_setup_bytes(own_image());
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(*bare, own_image());

    // Short inputs: the size floor is the caller's check, not this one's.
    const Bytes header(own_image().begin(), own_image().begin() + 31);
    EXPECT_EQ(*extract_vellharbor_exe_from_setup_bytes(header), header);
    EXPECT_EQ(error_of(Bytes{0x7F}), kNotElf);
    EXPECT_EQ(error_of(Bytes(31, 'M')), kNotElf);
    Bytes pe = text_bytes("MZ");
    pe.resize(2000, 0);
    EXPECT_EQ(error_of(pe), kNotElf);  // a Windows peer's executable
}

TEST(InstallerArchive, FindsTheProgramsEntryIgnoringAsciiCase) {
    const Bytes exe = text_bytes("the program");
    auto r = extract_vellharbor_exe_from_setup_bytes(tools::make_installer(
        stub(), {{"readme.txt", text_bytes("hi")}, {"VELLHARBOR", exe}, {"vellharbor", {}}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, exe);  // the first match wins

    // Without a stub, and with data after the zlib stream.
    Bytes payload = tools::zlib_compress(tools::pack_entries({{"VellHarbor", exe}}));
    payload.insert(payload.end(), {'j', 'u', 'n', 'k'});
    r = extract_vellharbor_exe_from_setup_bytes(tools::installer_bytes({}, payload));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, exe);

    // An installer is never taken for the executable it begins with.
    EXPECT_EQ(error_of(tools::make_installer(own_image(), {{"other", exe}})), kNotFound);
}

TEST(InstallerArchive, EveryDamageHasItsOwnText) {
    const Bytes payload = tools::zlib_compress(tools::pack_entries({{"vellharbor", {1, 2}}}));
    const std::int64_t empty_payload_offset =
        static_cast<std::int64_t>(stub().size() + payload.size());
    Bytes raw_deflate(payload.begin() + 2, payload.end() - 4);
    Bytes bad_adler = payload;
    bad_adler.back() ^= 1;
    Bytes cut_short(payload.begin(), payload.end() - 6);

    struct Case {
        const char* what;
        Bytes input;
        std::string error;
    };
    const Case cases[] = {
        {"offset at the trailer", tools::installer_bytes(stub(), payload, empty_payload_offset),
         "Invalid VHINST11 payload offset"},
        {"offset past the end", tools::installer_bytes(stub(), payload, INT64_MAX),
         "Invalid VHINST11 payload offset"},
        {"raw deflate", tools::installer_bytes(stub(), raw_deflate),
         "Zlib giải nén bộ cài thất bại: incorrect header check"},
        {"wrong Adler-32", tools::installer_bytes(stub(), bad_adler),
         "Zlib giải nén bộ cài thất bại: incorrect data check"},
        {"stream cut short", tools::installer_bytes(stub(), cut_short),
         "Zlib giải nén bộ cài thất bại: unexpected end of compressed data"},
        {"3 bytes of content", installer({0, 0, 0}), "Truncated VHINST11 archive header"},
        {"nothing inflated", installer({}), "Truncated VHINST11 archive header"},
        {"count 0", installer({0, 0, 0, 0}), kNotFound},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(c.input), c.error) << c.what;
    }
    // The smallest archive form is 32 bytes; below it the magic means nothing.
    Bytes tiny = tools::installer_bytes({}, {0x78});
    ASSERT_EQ(tiny.size(), 17u);
    EXPECT_EQ(error_of(tiny), kNotElf);
}

TEST(InstallerArchive, TheEntryWalkStaysInsideTheContent) {
    const Bytes exe = text_bytes("exe");
    // Only `count` entries are walked.
    EXPECT_EQ(error_of(installer(tools::pack_entries({{"a", {}}, {"vellharbor", exe}}, 1))),
              kNotFound);
    // A count larger than the entries ends at the content's end.
    auto r = extract_vellharbor_exe_from_setup_bytes(
        installer(tools::pack_entries({{"a", {}}, {"vellharbor", exe}}, 1000)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, exe);

    // The named entry's data_len one past what remains, and near 2^64.
    for (const std::uint64_t data_len :
         {std::uint64_t{4}, ~std::uint64_t{0}, ~std::uint64_t{0} - 5}) {
        Bytes content;
        put_le(content, 1, 4);
        put_le(content, 10, 2);
        content.insert(content.end(), {'v', 'e', 'l', 'l', 'h', 'a', 'r', 'b', 'o', 'r'});
        put_le(content, data_len, 8);
        content.insert(content.end(), {'a', 'b', 'c'});
        EXPECT_EQ(error_of(installer(content)), kNotFound) << data_len;
    }
    // A name longer than what remains.
    Bytes content;
    put_le(content, 1, 4);
    put_le(content, 0xFFFF, 2);
    content.insert(content.end(), 20, 'x');
    EXPECT_EQ(error_of(installer(content)), kNotFound);

    // A name that is not UTF-8 is skipped and the walk goes on.
    r = extract_vellharbor_exe_from_setup_bytes(installer(
        tools::pack_entries({{"vellharbor\xff", text_bytes("no")}, {"vellharbor", exe}})));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, exe);
}

TEST(InstallerArchive, InflatingStopsAtTheCap) {
    const Bytes big(300'000, 'z');  // compresses to a few hundred bytes
    const Bytes packed = tools::pack_entries({{"vellharbor", big}});
    const Bytes input = installer(packed);
    const std::string error = error_of(input, 100'000);
    EXPECT_EQ(error, "Zlib giải nén bộ cài thất bại: inflated content exceeds 100000 bytes");
    // Exactly the cap still fits.
    auto r = extract_vellharbor_exe_from_setup_bytes(input, packed.size());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, big);
    EXPECT_TRUE(error_of(input, packed.size() - 1).starts_with("Zlib giải nén bộ cài thất bại"));
}

}  // namespace
}  // namespace vh::updater
