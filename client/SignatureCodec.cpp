#include "SignatureCodec.h"

#include <memory>

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "OpenSslHandles.h"

namespace f2fpay {
namespace {

const EVP_MD* DigestAlgorithm(TDigest digest) {
    return digest == TDigest::Sha1 ? EVP_sha1() : EVP_sha256();
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

} // namespace

std::optional<TDigest> DigestForSignType(std::string_view sign_type) {
    if (sign_type == "RSA") {
        return TDigest::Sha1;
    }
    if (sign_type == "RSA2") {
        return TDigest::Sha256;
    }
    return std::nullopt;
}

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::string Base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned buffer = 0;
    int bits = 0;
    for (const char ch : text) {
        const int v = Base64Value(static_cast<unsigned char>(ch));
        if (v < 0) {
            continue; // line breaks, spaces, "=" and anything else outside the alphabet
        }
        buffer = (buffer << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(buffer >> bits & 0xFF);
        }
    }
    return out;
}

std::string RsaSign(EVP_PKEY* private_key, TDigest digest, std::string_view data) {
    if (private_key == nullptr) {
        return {};
    }
    TMdCtxHandle ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pkey_ctx = nullptr; // owned by ctx
    std::string signature;
    std::size_t length = 0;
    const bool ok = ctx &&
                    EVP_DigestSignInit(ctx.get(), &pkey_ctx, DigestAlgorithm(digest), nullptr, private_key) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_DigestSignUpdate(ctx.get(), data.data(), data.size()) == 1 &&
                    EVP_DigestSignFinal(ctx.get(), nullptr, &length) == 1 && (signature.resize(length), true) &&
                    EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length) == 1;
    ERR_clear_error();
    if (!ok) {
        return {};
    }
    signature.resize(length);
    return signature;
}

bool RsaVerify(EVP_PKEY* public_key, TDigest digest, std::string_view data, std::string_view signature) {
    if (public_key == nullptr) {
        return false;
    }
    TMdCtxHandle ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pkey_ctx = nullptr; // owned by ctx
    const bool ok =
        ctx && EVP_DigestVerifyInit(ctx.get(), &pkey_ctx, DigestAlgorithm(digest), nullptr, public_key) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_DigestVerifyUpdate(ctx.get(), data.data(), data.size()) == 1 &&
        EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size()) ==
            1;
    ERR_clear_error();
    return ok;
}

} // namespace f2fpay
