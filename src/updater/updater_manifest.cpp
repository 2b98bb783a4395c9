#include "updater/updater_manifest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "updater/updater_version.hpp"
#include "util/json_strict.hpp"
#include "util/paths.hpp"

namespace vh::updater {

const std::string_view kReleaseNotes =
    "Tự động cập nhật 24/7 từ Cloudflare; quyền chuột, bàn phím, tay cầm riêng cho từng khách; "
    "Immersive Mode; clipboard two-way sync";

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHashChunk = 65'536;
constexpr const char* kRunningImage = "/proc/self/exe";

struct DigestCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using DigestCtx = std::unique_ptr<EVP_MD_CTX, DigestCtxFree>;

struct ExeHash {
    std::uint64_t size = 0;
    std::string sha256;
};

// Filled once by the first successful hash; later manifests reuse it, also
// after an update has replaced the file (the process ends soon after that).
struct CachedHash {
    std::once_flag once;
    ExeHash value;
};
CachedHash& cached_hash() {
    static auto* cell = new CachedHash;  // never destroyed: workers may outlive main
    return *cell;
}
std::atomic<bool>& cached_hash_filled() {
    static std::atomic<bool> filled{false};
    return filled;
}

std::string system_error_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

Result<ExeHash> hash_running_image() {
    // The name for messages; the bytes come through the link itself, which
    // opens the running image whatever its name is now.
    std::error_code ec;
    const fs::path shown = fs::read_symlink(kRunningImage, ec);
    if (ec) return fail(ec.message());

    const int fd = ::open(kRunningImage, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail("open " + shown.string() + " failed: " + system_error_text(errno));
    }
    DigestCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), EVP_sha256(), nullptr) != 1) {
        ::close(fd);
        return fail("SHA-256 unavailable");
    }
    std::vector<unsigned char> buffer(kHashChunk);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) break;  // what was read so far is hashed
            const int error = errno;
            ::close(fd);
            return fail(system_error_text(error));
        }
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) {
            ::close(fd);
            return fail("SHA-256 unavailable");
        }
        total += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return fail("SHA-256 unavailable");
    return ExeHash{total, hex_lower(digest, length)};
}

Result<ExeHash> running_image_hash() {
    if (cached_hash_filled().load(std::memory_order_acquire)) return cached_hash().value;
    auto hashed = hash_running_image();
    if (!hashed) return hashed;
    // Concurrent first callers each hash; the first to finish fills the
    // cell, and every caller answers its own (equal) result.
    std::call_once(cached_hash().once, [&] {
        cached_hash().value = *hashed;
        cached_hash_filled().store(true, std::memory_order_release);
    });
    return hashed;
}

bool is_regular_file_following_links(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec)) && !ec;
}

}  // namespace

std::string hex_lower(const unsigned char* digest, unsigned int length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 0x0F]);
    }
    return out;
}

std::string sha256_bytes_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    return hex_lower(digest, length);
}

void write_update_manifest(json::Writer& out, const UpdateManifest& m) {
    out.begin_object();
    out.field("exe_sha256", m.exe_sha256);
    out.field("exe_size", m.exe_size);
    out.field("has_setup", m.has_setup);
    out.field("hostname", m.hostname);
    out.field("notes", m.notes);
    out.field("version", m.version);
    out.end_object();
}

std::string update_manifest_json(const UpdateManifest& manifest) {
    json::Writer w;
    write_update_manifest(w, manifest);
    return std::move(w).take();
}

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return std::move(parsed).take_error();
    if (!parsed->is_object()) return json::invalid_type(*parsed, "struct UpdateManifest");
    auto f =
        json::Fields::open(*parsed, "struct UpdateManifest",
                           {"version", "hostname", "exe_size", "exe_sha256", "has_setup", "notes"});
    if (!f) return std::move(f).take_error();
    UpdateManifest m;
    auto version = f->required("version", json::read_string);
    if (!version) return std::move(version).take_error();
    auto hostname = f->required("hostname", json::read_string);
    if (!hostname) return std::move(hostname).take_error();
    auto size = f->required("exe_size", json::read_integer<std::uint64_t>);
    if (!size) return std::move(size).take_error();
    auto sha = f->required("exe_sha256", json::read_string);
    if (!sha) return std::move(sha).take_error();
    auto has_setup = f->required("has_setup", json::read_bool);
    if (!has_setup) return std::move(has_setup).take_error();
    auto notes = f->required("notes", json::read_string);
    if (!notes) return std::move(notes).take_error();
    m.version = std::move(*version);
    m.hostname = std::move(*hostname);
    m.exe_size = *size;
    m.exe_sha256 = std::move(*sha);
    m.has_setup = *has_setup;
    m.notes = std::move(*notes);
    return m;
}

const fs::path& running_executable_path() {
    static const fs::path path = [] {
        std::error_code ec;
        fs::path p = fs::read_symlink(kRunningImage, ec);
        return ec ? fs::path() : p;
    }();
    return path;
}

std::string setup_file_name(std::string_view version) {
    return "VellHarbor-Setup-v" + std::string(version) + "-x64.run";
}

std::optional<fs::path> locate_setup_near(const fs::path& running_exe, const fs::path& downloads) {
    const std::string name = setup_file_name(kCurrentVersion);
    std::vector<fs::path> folders;
    if (!running_exe.empty()) {
        const fs::path folder = running_exe.parent_path();
        folders.push_back(folder);
        if (folder.has_relative_path()) {
            folders.push_back(folder.parent_path() / "VellHarbor_Release");
        }
    }
    if (!downloads.empty()) folders.push_back(downloads);
    for (const fs::path& folder : folders) {
        const fs::path candidate = folder / name;
        if (is_regular_file_following_links(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> locate_local_setup_exe() {
    return locate_setup_near(running_executable_path(), paths::downloads_dir());
}

Result<UpdateManifest> current_exe_manifest() {
    auto hash = running_image_hash();
    if (!hash) return std::move(hash).take_error();
    UpdateManifest m;
    m.version = std::string(kCurrentVersion);
    m.hostname = paths::computer_name().value_or(std::string(kFallbackHostname));
    m.exe_size = hash->size;
    m.exe_sha256 = std::move(hash->sha256);
    m.has_setup = locate_local_setup_exe().has_value();
    m.notes = std::string(kReleaseNotes);
    return m;
}

}  // namespace vh::updater
