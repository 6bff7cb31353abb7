#include "Keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "Error.h"
#include "OpenSslHandles.h"
#include "Secrets.h"
#include "Wording.h"

namespace f2fpay {
namespace {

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

void RefuseOversizedText(const std::string& key_text) {
    if (key_text.size() > kMaxKeyTextBytes) {
        throw EAliPayError("密钥文本大于64 KiB，不是密钥");
    }
}

// A text that holds a character no Base64 body has (a dot, a tilde, a reverse solidus), none
// of white space and no PEM boundary, and is short, was meant as a file path. Only such a text
// is named in a message: anything else might be key material.
bool LooksLikePath(const std::string& text) {
    constexpr std::size_t kLongestPath = 255;
    if (text.size() > kLongestPath || text.find("-----") != std::string::npos) {
        return false;
    }
    bool path_character = text.starts_with('/');
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isspace(c) || std::iscntrl(c)) {
            return false;
        }
        path_character = path_character || c == '.' || c == '~' || c == '\\';
    }
    return path_character;
}

// What is wrong with a PEM text from which no key of the kind could be read.
std::string PemProblem(bool is_private, const std::string& pem, bool read_other_type) {
    if (read_other_type) {
        return "not an RSA key";
    }
    if (pem.find("ENCRYPTED") != std::string::npos) {
        return "encrypted key";
    }
    const bool has_private = pem.find("PRIVATE KEY-----") != std::string::npos;
    const bool has_public = pem.find("PUBLIC KEY-----") != std::string::npos;
    if (is_private && has_public && !has_private) {
        return "a public key where a private key was expected";
    }
    if (!is_private && has_private && !has_public) {
        return "a private key where a public key was expected";
    }
    if (pem.find("-----BEGIN") != std::string::npos) {
        return "damaged key";
    }
    return "no PEM key";
}

// pem: the file's text when the key came from a file.
std::string Problem(bool is_private, const std::string& key_text, const std::string& pem, bool from_file,
                    bool pem_given, bool read_other_type) {
    if (key_text.empty()) {
        return "empty";
    }
    if (from_file) {
        return "file " + key_text + ": " + PemProblem(is_private, pem, read_other_type);
    }
    if (pem_given || key_text.find("-----BEGIN") != std::string::npos) {
        return "PEM text: " + PemProblem(is_private, key_text, read_other_type);
    }
    if (LooksLikePath(key_text)) {
        return "file " + key_text + ": file not found";
    }
    return read_other_type ? "Base64 body: not an RSA key" : "Base64 body: not a key (nor a file path)";
}

} // namespace

// The key as its text says: a file, a PEM text of the kind's own label, or a bare PKCS#8 or
// SubjectPublicKeyInfo body.
static TPKey LoadKeyAsGiven(TKeyKind kind, const std::string& key_text, std::string* problem) {
    const bool is_private = kind == TKeyKind::Private;
    TBioHandle bio;
    std::string pem;
    const bool from_file = IsExistingFile(key_text);
    bool pem_given = false;
    if (from_file) {
        pem = ReadKeyFile(key_text);
    } else {
        RefuseOversizedText(key_text);
        if (key_text.find(is_private ? kPrivateBegin : kPublicBegin) != std::string::npos) {
            pem_given = true;
            pem = key_text;
        } else {
            pem = std::string(is_private ? kPrivateBegin : kPublicBegin) + "\r\n" + WrapLines(key_text, 64) +
                  (is_private ? kPrivateEnd : kPublicEnd);
        }
    }
    bio.reset(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        throw EAliPayError("BIO_new_mem_buf: " + OpenSslErrorText());
    }

    TPKey key(is_private ? PEM_read_bio_PrivateKey(bio.get(), nullptr, RefusePassPhrase, nullptr)
                         : PEM_read_bio_PUBKEY(bio.get(), nullptr, RefusePassPhrase, nullptr));
    // A failed read leaves its reasons queued; they must not show up in a later call.
    ERR_clear_error();
    const bool other_type = key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA;
    if (other_type) {
        key.reset();
    }
    if (!key && problem) {
        *problem = Problem(is_private, key_text, pem, from_file, pem_given, other_type);
    }
    ClearSecret(pem);
    return key;
}

// A file that cannot be read: the system's reason after the message, and in English as the detail.
EAliPayError CannotRead(const std::string& path, int error) {
    const std::string reason = std::strerror(error);
    return EAliPayError::Key("无法读取文件 " + path + ": " + reason,
                             WithLibraryText("file " + path + ": cannot be read", "the system", reason));
}

std::string ReadKeyFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw CannotRead(path, errno);
    }
    // Read straight into one buffer of the largest size and a byte more, so that no partial copy
    // of the key is left behind in memory that is given back.
    std::string text(kMaxKeyTextBytes + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw CannotRead(path, error);
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (size > kMaxKeyTextBytes) {
        ClearSecret(text);
        throw EAliPayError("文件 " + path + " 大于64 KiB，不是密钥或证书");
    }
    text.resize(size);
    return text;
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
    ClearSecret(body);
    return out;
}

namespace {

// A PKCS#1 private key ("RSA PRIVATE KEY"), as a PEM text or a bare body.
TPKey LoadPkcs1Text(const std::string& key_text) {
    std::string pem = key_text.find(kRsaPrivateBegin) != std::string::npos
                          ? key_text
                          : std::string(kRsaPrivateBegin) + "\r\n" + WrapLines(key_text, 64) + kRsaPrivateEnd;
    TBioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        throw EAliPayError("BIO_new_mem_buf: " + OpenSslErrorText());
    }
    TPKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, RefusePassPhrase, nullptr));
    ERR_clear_error();
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        key.reset();
    }
    ClearSecret(pem);
    return key;
}

} // namespace

TPKey LoadKey(TKeyKind kind, const std::string& key_text, std::string* problem) {
    TPKey key = LoadKeyAsGiven(kind, key_text, problem);
    // The platform's key tool hands out PKCS#1 private keys too: a bare body that is not
    // PKCS#8 is tried as PKCS#1, and a PKCS#1 PEM text is read as such. (A file of either
    // form was read above.)
    if (!key && kind == TKeyKind::Private && !key_text.empty() && !IsExistingFile(key_text) &&
        (key_text.find("-----BEGIN ") == std::string::npos || key_text.find(kRsaPrivateBegin) != std::string::npos)) {
        key = LoadPkcs1Text(key_text);
    }
    return key;
}

} // namespace f2fpay
