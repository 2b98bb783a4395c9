#include "updater/updater_archive.hpp"

#include <elf.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "util/unicode.hpp"

namespace vh::updater {
namespace {

constexpr std::size_t kTrailerBytes = 16;  // u64 payload offset + magic
constexpr std::size_t kMinArchiveBytes = 32;
// Inflate writes into the growing buffer in steps of this size.
constexpr std::size_t kInflateStep = 256 * 1024;

#if defined(__x86_64__)
constexpr std::uint16_t kBuildMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kBuildMachine = EM_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::uint16_t kBuildMachine = EM_RISCV;
#else
#error "No ELF machine number known for this build's processor"
#endif

std::uint64_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

Error inflate_failure(std::string_view why) {
    return fail("Zlib giải nén bộ cài thất bại: " + std::string(why));
}

// The zlib stream at the start of `payload`, inflated whole; bytes after the
// stream's end are ignored.
Result<std::vector<std::uint8_t>> inflate_payload(std::span<const std::uint8_t> payload,
                                                  std::size_t cap) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return inflate_failure(zs.msg ? zs.msg : "inflateInit failed");
    std::vector<std::uint8_t> out;
    std::size_t fed = 0;
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
        if (zs.avail_in == 0 && fed < payload.size()) {
            const std::size_t piece =
                std::min<std::size_t>(payload.size() - fed, std::numeric_limits<uInt>::max());
            zs.next_in = const_cast<Bytef*>(payload.data() + fed);
            zs.avail_in = static_cast<uInt>(piece);
            fed += piece;
        }
        if (out.size() >= cap) {
            // One byte past the cap tells a stream of exactly `cap` bytes
            // from a longer one.
            std::uint8_t probe = 0;
            zs.next_out = &probe;
            zs.avail_out = 1;
            ret = inflate(&zs, Z_NO_FLUSH);
            if (ret == Z_STREAM_END && zs.avail_out == 1) break;
            if (zs.avail_out == 0) {
                inflateEnd(&zs);
                return inflate_failure("inflated content exceeds " + std::to_string(cap) +
                                       " bytes");
            }
        } else {
            const std::size_t before = out.size();
            const std::size_t step = std::min(kInflateStep, cap - before);
            out.resize(before + step);
            zs.next_out = out.data() + before;
            zs.avail_out = static_cast<uInt>(step);
            ret = inflate(&zs, Z_NO_FLUSH);
            out.resize(before + step - zs.avail_out);
        }
        if (ret == Z_STREAM_END) break;
        if (ret == Z_BUF_ERROR && zs.avail_in == 0 && fed == payload.size()) {
            inflateEnd(&zs);
            return inflate_failure("unexpected end of compressed data");
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            const std::string why = zs.msg ? zs.msg : zError(ret);
            inflateEnd(&zs);
            return inflate_failure(why);
        }
    }
    inflateEnd(&zs);
    return out;
}

Result<std::vector<std::uint8_t>> extract_from_archive(std::span<const std::uint8_t> bytes,
                                                       std::size_t cap) {
    const std::size_t n = bytes.size();
    const std::uint64_t offset = read_le(bytes, n - kTrailerBytes, 8);
    if (offset >= n - kTrailerBytes) return fail("Invalid VHINST11 payload offset");

    const auto payload =
        bytes.subspan(static_cast<std::size_t>(offset), n - kTrailerBytes - offset);
    auto inflated = inflate_payload(payload, cap);
    if (!inflated) return std::move(inflated).take_error();
    const std::span<const std::uint8_t> content(*inflated);
    if (content.size() <= 3) return fail("Truncated VHINST11 archive header");

    const std::uint64_t count = read_le(content, 0, 4);
    std::size_t at = 4;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t remaining = content.size() - at;
        if (remaining < 2) break;
        const std::size_t name_len = static_cast<std::size_t>(read_le(content, at, 2));
        if (remaining < 10 + name_len) break;
        const std::string_view name(reinterpret_cast<const char*>(content.data() + at + 2),
                                    name_len);
        const std::uint64_t data_len = read_le(content, at + 2 + name_len, 8);
        // Compared against what is left, so a data_len near 2^64 cannot wrap.
        if (data_len > remaining - 10 - name_len) break;
        const std::size_t data_at = at + 10 + name_len;
        if (is_valid_utf8(name) && equals_ignoring_ascii_case(name, kExecutableEntryName)) {
            const auto data = content.subspan(data_at, static_cast<std::size_t>(data_len));
            return std::vector<std::uint8_t>(data.begin(), data.end());
        }
        at = data_at + static_cast<std::size_t>(data_len);
    }
    return fail("Không tìm thấy VellHarbor.exe trong gói cài đặt VHINST11");
}

}  // namespace

bool is_native_elf(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 20) return false;
    return bytes[EI_MAG0] == ELFMAG0 && bytes[EI_MAG1] == ELFMAG1 && bytes[EI_MAG2] == ELFMAG2 &&
           bytes[EI_MAG3] == ELFMAG3 && bytes[EI_CLASS] == ELFCLASS64 &&
           bytes[EI_DATA] == ELFDATA2LSB && read_le(bytes, 18, 2) == kBuildMachine;
}

bool is_installer_archive(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kMinArchiveBytes) return false;
    const auto tail = bytes.last(kInstallerMagic.size());
    return std::equal(tail.begin(), tail.end(), kInstallerMagic.begin(),
                      [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

Result<std::vector<std::uint8_t>> extract_vellharbor_exe_from_setup_bytes(
    std::span<const std::uint8_t> bytes, std::size_t inflate_cap) {
    if (is_installer_archive(bytes)) return extract_from_archive(bytes, inflate_cap);
    if (is_native_elf(bytes)) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    return fail("Tệp cập nhật không phải định dạng ELF hợp lệ");
}

}  // namespace vh::updater
