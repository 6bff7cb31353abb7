// RSA PKCS#1 v1.5 signing and verification for the sandbox's request threads, with the same
// results as RsaSign and RsaVerify. Each thread keeps, per key and digest, a context prepared
// once on its own copy of the key: OpenSSL 3 would otherwise look the algorithms up again (a
// walk of its name tables under a lock all threads share) for every signature and
// verification, and threads signing with one key would queue on that key's blinding lock.
#pragma once

#include <string>
#include <string_view>

#include "SignatureCodec.h"

namespace f2fpay::sandbox {

// Raw signature bytes of data (digested here), or empty when signing fails.
std::string ThreadRsaSign(EVP_PKEY* private_key, TDigest digest, std::string_view data);
// True exactly when signature is a valid signature of data under public_key.
bool ThreadRsaVerify(EVP_PKEY* public_key, TDigest digest, std::string_view data, std::string_view signature);

} // namespace f2fpay::sandbox
