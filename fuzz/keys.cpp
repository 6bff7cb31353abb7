// Fuzz target: reading a key text as a merchant gives it — a PEM text or a bare Base64 key
// body — as the application's private key and as the gateway's public key. A key that loads
// is used once (sign, verify), so that a damaged key that OpenSSL accepts is exercised too.
// Inputs that name an existing file are skipped: reading files is not what is fuzzed here.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "Error.h"
#include "Keys.h"
#include "SignatureCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace f2fpay;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::error_code error;
    if (text.empty() || text.find('\0') != std::string::npos || std::filesystem::exists(text, error)) {
        return 0;
    }
    try {
        const TPKey private_key = LoadKey(TKeyKind::Private, text);
        // Signing with a huge fuzzed modulus would only measure OpenSSL's arithmetic.
        if (private_key && EVP_PKEY_get_bits(private_key.get()) <= 4096) {
            RsaSign(private_key.get(), TDigest::Sha256, "app_id=2021000000000001");
        }
        const TPKey public_key = LoadKey(TKeyKind::Public, text);
        if (public_key && EVP_PKEY_get_bits(public_key.get()) <= 16384) {
            RsaVerify(public_key.get(), TDigest::Sha1, "app_id=2021000000000001", std::string(128, 'x'));
        }
    } catch (const EAliPayError&) {
    }
    return 0;
}
