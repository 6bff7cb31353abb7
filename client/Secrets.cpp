#include "Secrets.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace f2fpay {

bool DisableCoreDumps() {
    const rlimit none{0, 0};
    const bool no_core = ::setrlimit(RLIMIT_CORE, &none) == 0;
    const bool not_dumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return no_core && not_dumpable;
}

void ClearSecret(std::string& text) {
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

std::string ShortSecret(std::string_view secret) {
    if (secret.size() < 16) {
        return "…";
    }
    return std::string(secret.substr(0, 4)) + "…" + std::string(secret.substr(secret.size() - 4));
}

std::string TokenFingerprint(std::string_view token) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out = "token:";
    for (int i = 0; i < 6; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xf];
    }
    return out;
}

} // namespace f2fpay
