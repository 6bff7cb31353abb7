// Reading RSA keys from the three forms a merchant may give: the path of a PEM file,
// a PEM text, or a bare Base64 key body.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <openssl/evp.h>

namespace f2fpay {

struct TPKeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
// An owned OpenSSL key handle; empty when no key could be read.
using TPKey = std::unique_ptr<EVP_PKEY, TPKeyDeleter>;

enum class TKeyKind {
    Private, // PKCS#8 "PRIVATE KEY" or PKCS#1 "RSA PRIVATE KEY", in any of the three forms
    Public,  // SubjectPublicKeyInfo "PUBLIC KEY"
};

// Loads an RSA key from a key text. A bare private key body is tried as PKCS#8, then as
// PKCS#1. Returns an empty handle when no RSA key can be read
// (empty text, damaged body, not PEM, encrypted, a key of another kind); never prompts
// for a pass phrase. Then problem, when given, receives the form tried and what was wrong,
// e.g. "file /keys/app.pem: encrypted key" or "Base64 body: not a key" (never key material).
// Throws EAliPayError, without the key's message prefix, when the text or the file is larger
// than kMaxKeyTextBytes or when something fails beneath (e.g. an existing file that cannot be
// read).
TPKey LoadKey(TKeyKind kind, const std::string& key_text, std::string* problem = nullptr);

// The largest key or certificate text read, from a file, standard input or a field: far above
// any RSA key or certificate chain (a 4096-bit private key's PEM is about 3.3 KB), so that a
// wrong or hostile file is refused before it is parsed, and an endless input is not read on.
inline constexpr std::size_t kMaxKeyTextBytes = 64 * 1024;

// The whole file at path, read up to kMaxKeyTextBytes. Throws EAliPayError when it cannot be
// read or holds more.
std::string ReadKeyFile(const std::string& path);

// Removes every CR LF pair from text and cuts the rest into lines of at most width
// characters, each ending in CR LF (the last too). An empty text gives an empty result.
std::string WrapLines(const std::string& text, std::size_t width);

} // namespace f2fpay
