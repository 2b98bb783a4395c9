#pragma once
// Makes the crypto library fail for the length of one test, as it does on a
// machine whose OpenSSL has no working provider or entropy source, and puts
// it back afterwards. Both switches are process-wide: use them only where no
// other thread is drawing random bytes or digests.

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vh::test {

// While this lives no provider offers what is asked for, so fetching SHA-256
// (or any other algorithm) fails.
class DigestsUnavailable {
  public:
    DigestsUnavailable() { EVP_set_default_properties(nullptr, "provider=vellharbor-test-none"); }
    ~DigestsUnavailable() { EVP_set_default_properties(nullptr, ""); }
    DigestsUnavailable(const DigestsUnavailable&) = delete;
    DigestsUnavailable& operator=(const DigestsUnavailable&) = delete;
};

// While this lives RAND_bytes fails. The random method is OpenSSL's one hook
// into RAND_bytes; it is deprecated in 3.0 for providers, which would need a
// provider of our own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class RandomSourceFails {
  public:
    RandomSourceFails() : saved_(RAND_get_rand_method()) { RAND_set_rand_method(&kFailing); }
    ~RandomSourceFails() { RAND_set_rand_method(saved_); }
    RandomSourceFails(const RandomSourceFails&) = delete;
    RandomSourceFails& operator=(const RandomSourceFails&) = delete;

  private:
    static int refuse(unsigned char*, int) { return 0; }
    static int not_seeded() { return 0; }
    static inline const RAND_METHOD kFailing = {nullptr, refuse, nullptr,
                                                nullptr, refuse, not_seeded};
    const RAND_METHOD* saved_;
};
#pragma GCC diagnostic pop

}  // namespace vh::test
