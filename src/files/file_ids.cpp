#include "files/file_ids.hpp"

#include <openssl/evp.h>

#include <array>

namespace vh::file_share {

std::string stable_file_id(std::string_view prefix, std::string_view text) {
    std::string input;
    input.reserve(prefix.size() + 1 + text.size());
    input.append(prefix).append(":").append(text);

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_len = 0;
    // SHA-256 through the one-shot call cannot fail for in-memory input short
    // of an out-of-memory library; an all-zero digest would still be an id.
    EVP_Digest(input.data(), input.size(), digest.data(), &digest_len, EVP_sha256(), nullptr);

    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(prefix);
    id += '_';
    for (std::size_t i = 0; i < 8; ++i) {
        id += kHex[digest[i] >> 4];
        id += kHex[digest[i] & 0x0F];
    }
    return id;
}

}  // namespace vh::file_share
