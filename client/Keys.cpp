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

// The key as its text says: a file, a PEM text of the kind's own label, or a bare PKCS#8 or
// SubjectPublicKeyInfo body.
static PKey LoadKeyAsGiven(KeyKind kind, const std::string& key_text) {
    const bool is_private = kind == KeyKind::Private;
    BioHandle bio;
    std::string pem;
    if (IsExistingFile(key_text)) {
        bio.reset(BIO_new_file(key_text.c_str(), "r"));
        if (!bio) {
            throw EAliPayError("无法读取文件 " + key_text + ": " + OpenSslErrorText());
        }
    } else {
        if (key_text.find(is_private ? kPrivateBegin : kPublicBegin) != std::string::npos) {
            pem = key_text;
        } else {
            pem = std::string(is_private ? kPrivateBegin : kPublicBegin) + "\r\n" + WrapLines(key_text, 64) +
                  (is_private ? kPrivateEnd : kPublicEnd);
        }
        bio.reset(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        if (!bio) {
            throw EAliPayError("BIO_new_mem_buf: " + OpenSslErrorText());
        }
    }

    PKey key(is_private ? PEM_read_bio_PrivateKey(bio.get(), nullptr, RefusePassPhrase, nullptr)
                        : PEM_read_bio_PUBKEY(bio.get(), nullptr, RefusePassPhrase, nullptr));
    // A failed read leaves its reasons queued; they must not show up in a later call.
    ERR_clear_error();
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        key.reset();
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

namespace {

// A PKCS#1 private key ("RSA PRIVATE KEY"), as a PEM text or a bare body.
PKey LoadPkcs1Text(const std::string& key_text) {
    const std::string pem = key_text.find(kRsaPrivateBegin) != std::string::npos
                                ? key_text
                                : std::string(kRsaPrivateBegin) + "\r\n" + WrapLines(key_text, 64) + kRsaPrivateEnd;
    BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        throw EAliPayError("BIO_new_mem_buf: " + OpenSslErrorText());
    }
    PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, RefusePassPhrase, nullptr));
    ERR_clear_error();
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        key.reset();
    }
    return key;
}

} // namespace

PKey LoadKey(KeyKind kind, const std::string& key_text) {
    PKey key = LoadKeyAsGiven(kind, key_text);
    // The platform's key tool hands out PKCS#1 private keys too: a bare body that is not
    // PKCS#8 is tried as PKCS#1, and a PKCS#1 PEM text is read as such. (A file of either
    // form was read above.)
    if (!key && kind == KeyKind::Private && !key_text.empty() && !IsExistingFile(key_text) &&
        (key_text.find("-----BEGIN ") == std::string::npos || key_text.find(kRsaPrivateBegin) != std::string::npos)) {
        key = LoadPkcs1Text(key_text);
    }
    return key;
}

} // namespace f2fpay
