#pragma once
// Certificates for loopback TLS stand-ins: a test CA with a server
// certificate for 127.0.0.1 and localhost, and a lone self-signed one.

#include <filesystem>
#include <string>

namespace vh::test {

struct TestPki {
    std::filesystem::path ca_cert;  // PEM, to be trusted by the client under test
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
    std::filesystem::path self_signed_cert;
    std::filesystem::path self_signed_key;
};

// Writes the files into `dir`; false when OpenSSL fails.
bool make_test_pki(const std::filesystem::path& dir, TestPki& out);

}  // namespace vh::test
