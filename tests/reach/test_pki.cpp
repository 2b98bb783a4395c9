#include "reach/test_pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace vh::test {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

CertPtr make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                  bool is_ca, long serial) {
    CertPtr cert(X509_new());
    if (!cert) return nullptr;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = true;
    if (is_ca) {
        ok &= add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        ok &= add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok &= add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        ok &= add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        ok &= add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    ok &= add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (!ok) return nullptr;
    if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0)
        return nullptr;
    return cert;
}

bool write_cert(const std::filesystem::path& file, X509* cert) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = PEM_write_X509(f, cert) == 1;
    std::fclose(f);
    return ok;
}

bool write_key(const std::filesystem::path& file, EVP_PKEY* key) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    return ok;
}

}  // namespace

bool make_test_pki(const std::filesystem::path& dir, TestPki& out) {
    KeyPtr ca_key(EVP_EC_gen("P-256"));
    KeyPtr server_key(EVP_EC_gen("P-256"));
    KeyPtr lone_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key || !lone_key) return false;
    CertPtr ca = make_cert(ca_key.get(), "VellHarbor Test CA", nullptr, nullptr, true, 1);
    if (!ca) return false;
    CertPtr server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, 2);
    CertPtr lone = make_cert(lone_key.get(), "127.0.0.1", nullptr, nullptr, false, 3);
    if (!server || !lone) return false;
    out.ca_cert = dir / "ca.pem";
    out.server_cert = dir / "server.pem";
    out.server_key = dir / "server.key";
    out.self_signed_cert = dir / "lone.pem";
    out.self_signed_key = dir / "lone.key";
    return write_cert(out.ca_cert, ca.get()) && write_cert(out.server_cert, server.get()) &&
           write_key(out.server_key, server_key.get()) &&
           write_cert(out.self_signed_cert, lone.get()) &&
           write_key(out.self_signed_key, lone_key.get());
}

}  // namespace vh::test
