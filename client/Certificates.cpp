#include "Certificates.h"

#include <filesystem>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include "Error.h"
#include "Keys.h"
#include "TextHelpers.h"

namespace f2fpay {
namespace {

constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";

// Refuses every pass phrase request: certificates are never encrypted.
int RefusePassPhrase(char*, int, int, void*) {
    return -1;
}

TCertificateList ReadPemCertificates(std::string_view pem) {
    TCertificateList certs;
    TBioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return certs;
    }
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, RefusePassPhrase, nullptr)) {
        certs.emplace_back(cert);
    }
    // The end of the text is reported as an error; it must not show up in a later call.
    ERR_clear_error();
    return certs;
}

} // namespace

TCertificateList ParseCertificates(std::string_view bytes) {
    if (bytes.find(kPemBegin) != std::string_view::npos) {
        return ReadPemCertificates(bytes);
    }
    TCertificateList certs;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (X509* cert = d2i_X509(nullptr, &data, static_cast<long>(bytes.size()))) {
        certs.emplace_back(cert);
    }
    ERR_clear_error();
    return certs;
}

TCertificateList LoadCertificates(const std::string& cert_text) {
    if (cert_text.size() > kMaxKeyTextBytes) {
        throw EAliPayError("证书文本大于64 KiB，不是证书");
    }
    if (cert_text.find(kPemBegin) != std::string::npos) {
        TCertificateList certs = ReadPemCertificates(cert_text);
        if (certs.empty()) {
            throw EAliPayError("证书文本中没有可读的证书");
        }
        return certs;
    }
    std::error_code error;
    if (cert_text.empty() || !std::filesystem::is_regular_file(std::filesystem::path(cert_text), error)) {
        throw EAliPayError(cert_text.empty() ? std::string("证书为空") : "找不到证书文件 " + cert_text);
    }
    TCertificateList certs = ParseCertificates(ReadKeyFile(cert_text));
    if (certs.empty()) {
        throw EAliPayError("文件 " + cert_text + " 不是证书");
    }
    return certs;
}

static std::string NameRfc2253(const X509_NAME* name) {
    TBioHandle bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        throw EAliPayError("BIO_new failed");
    }
    // RFC 2253 as OpenSSL writes it, but with UTF-8 characters kept instead of \XX escapes.
    constexpr unsigned long kFlags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
    if (X509_NAME_print_ex(bio.get(), name, 0, kFlags) < 0) {
        ERR_clear_error();
        throw EAliPayError("证书的名称无法读取");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string IssuerRfc2253(const X509* cert) {
    return NameRfc2253(X509_get_issuer_name(cert));
}

std::string SubjectRfc2253(const X509* cert) {
    return NameRfc2253(X509_get_subject_name(cert));
}

std::string CertificateSn(const X509* cert) {
    TBignumHandle serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    char* decimal = serial ? BN_bn2dec(serial.get()) : nullptr;
    if (decimal == nullptr) {
        ERR_clear_error();
        throw EAliPayError("证书的序列号无法读取");
    }
    const std::string text = IssuerRfc2253(cert) + decimal;
    OPENSSL_free(decimal);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        ERR_clear_error();
        throw EAliPayError("MD5 failed");
    }
    return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string RootCertSn(const TCertificateList& bundle) {
    std::string root_sn;
    for (const TX509Handle& cert : bundle) {
        const int nid = X509_get_signature_nid(cert.get());
        if (nid != NID_sha1WithRSAEncryption && nid != NID_sha256WithRSAEncryption) {
            continue;
        }
        if (!root_sn.empty()) {
            root_sn += '_';
        }
        root_sn += CertificateSn(cert.get());
    }
    return root_sn;
}

std::string ChainFailure(const TCertificateList& chain, const TCertificateList& roots) {
    if (chain.empty()) {
        return "没有证书";
    }
    TX509StoreHandle store(X509_STORE_new());
    TX509StackHandle untrusted(sk_X509_new_null());
    TX509StoreCtxHandle ctx(X509_STORE_CTX_new());
    if (!store || !untrusted || !ctx) {
        throw EAliPayError("X509_STORE_new failed");
    }
    for (const TX509Handle& root : roots) {
        X509_STORE_add_cert(store.get(), root.get());
    }
    for (std::size_t i = 1; i < chain.size(); ++i) {
        sk_X509_push(untrusted.get(), chain[i].get());
    }
    if (X509_STORE_CTX_init(ctx.get(), store.get(), chain.front().get(), untrusted.get()) != 1) {
        ERR_clear_error();
        throw EAliPayError("X509_STORE_CTX_init failed");
    }
    const bool verified = X509_verify_cert(ctx.get()) == 1;
    const int reason = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return verified ? std::string() : X509_verify_cert_error_string(reason);
}

bool KeyMatchesCertificate(const X509* cert, const EVP_PKEY* private_key) {
    const EVP_PKEY* public_key = X509_get0_pubkey(cert);
    const bool match = public_key != nullptr && private_key != nullptr && EVP_PKEY_eq(public_key, private_key) == 1;
    ERR_clear_error();
    return match;
}

std::string CertificatePem(const X509* cert) {
    TBioHandle bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        ERR_clear_error();
        throw EAliPayError("PEM_write_bio_X509 failed");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

} // namespace f2fpay
