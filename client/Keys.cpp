#include "Keys.h"

#include <filesystem>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "Error.h"

namespace f2fpay {
namespace {

struct BioDeleter {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using BioHandle = std::unique_ptr<BIO, BioDeleter>;

constexpr const char* kPrivateBegin = "-----BEGIN PRIVATE KEY-----";
constexpr const char* kPrivateEnd = "-----END PRIVATE KEY-----";
constexpr const char* kPublicBegin = "-----BEGIN PUBLIC KEY-----";
constexpr const char* kPublicEnd = "-----END PUBLIC KEY-----";
constexpr const char* kRsaPrivateBegin = "-----BEGIN RSA PRIVATE KEY-----";
constexpr const char* kRsaPrivateEnd = "-----END RSA PRIVATE KEY-----";
constexpr const char* kPemBegin = "-----BEGIN ";

// Refuses every pass phrase request, so an encrypted key is never prompted for.
int RefusePassPhrase(char*, int, int, void*) {
    return -1;
}

bool IsExistingFile(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(text), error);
}

std::string OpenSslErrorText() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown error";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace

PKey LoadKey(KeyKind kind, const std::string& key_text) {
    const bool is_private = kind == KeyKind::Private;
    auto read = [is_private](BIO* bio) {
        PKey key(is_private ? PEM_read_bio_PrivateKey(bio, nullptr, RefusePassPhrase, nullptr)
                            : PEM_read_bio_PUBKEY(bio, nullptr, RefusePassPhrase, nullptr));
        // A failed read leaves its reasons queued; they must not show up in a later call.
        ERR_clear_error();
        if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
            key.reset();
        }
        return key;
    };
    auto read_text = [&read](const std::string& pem) {
        BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        if (!bio) {
            throw EAliPayError("BIO_new_mem_buf: " + OpenSslErrorText());
        }
        return read(bio.get());
    };

    if (IsExistingFile(key_text)) {
        BioHandle bio(BIO_new_file(key_text.c_str(), "r"));
        if (!bio) {
            throw EAliPayError("无法读取文件 " + key_text + ": " + OpenSslErrorText());
        }
        return read(bio.get());
    }
    // A PEM text of any kind is read as it is: PKCS#8, PKCS#1 ("RSA PRIVATE KEY"), or one
    // that cannot serve (an encrypted key, a key of the other kind), which yields no key.
    if (key_text.find(kPemBegin) != std::string::npos) {
        return read_text(key_text);
    }
    // A bare body: the platform's key tool hands out PKCS#8 and PKCS#1 private keys alike.
    const std::string body = WrapLines(key_text, 64);
    if (!is_private) {
        return read_text(std::string(kPublicBegin) + "\r\n" + body + kPublicEnd);
    }
    PKey key = read_text(std::string(kPrivateBegin) + "\r\n" + body + kPrivateEnd);
    if (!key) {
        key = read_text(std::string(kRsaPrivateBegin) + "\r\n" + body + kRsaPrivateEnd);
    }
    return key;
}

std::string WrapLines(const std::string& text, std::size_t width) {
    std::string body;
    body.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        body += text[i];
    }
    if (width == 0) {
        width = body.size();
    }
    std::string out;
    out.reserve(body.size() + (body.size() / (width ? width : 1) + 1) * 2);
    for (std::size_t pos = 0; pos < body.size(); pos += width) {
        out.append(body, pos, width);
        out += "\r\n";
    }
    return out;
}

} // namespace f2fpay
