// RSA PKCS#1 v1.5 signatures over SHA-1 ("RSA") or SHA-256 ("RSA2"), and the one-line
// Base64 signature text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace f2fpay {

enum class TDigest { Sha1, Sha256 };

// "RSA" -> Sha1, "RSA2" -> Sha256 (exact, with case); anything else -> nullopt.
std::optional<TDigest> DigestForSignType(std::string_view sign_type);

// Standard Base64 (RFC 4648, "+", "/", "=" padding) on one line.
std::string Base64Encode(std::string_view bytes);
// Decodes Base64, skipping every character outside the alphabet and "=".
std::string Base64Decode(std::string_view text);

// Raw signature bytes of data (digested here), or empty when signing fails.
std::string RsaSign(EVP_PKEY* private_key, TDigest digest, std::string_view data);
// True exactly when signature is a valid signature of data under public_key.
bool RsaVerify(EVP_PKEY* public_key, TDigest digest, std::string_view data, std::string_view signature);

} // namespace f2fpay
