#include "CertificateMode.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "Error.h"
#include "SignatureCodec.h"

namespace f2fpay {
namespace {

constexpr const char* kAppCertPrefix = "【App_Cert应用公钥证书】";
constexpr const char* kGatewayCertPrefix = "【Alipay_Cert支付宝公钥证书】";
constexpr const char* kRootCertPrefix = "【Root_Cert支付宝根证书】";

// "文件 PATH" for a file, "证书文本" for a PEM text: how messages name a certificate text.
std::string Named(const std::string& cert_text) {
    return cert_text.find("-----BEGIN") != std::string::npos ? std::string("证书文本") : "文件 " + cert_text;
}

TCertificateList Load(const std::string& cert_text, const char* prefix) {
    try {
        return LoadCertificates(cert_text);
    } catch (const std::exception& e) {
        throw EAliPayError(prefix + std::string(e.what()), TErrorKind::Key);
    }
}

TPKey PublicKeyOf(const X509* cert) {
    TPKey key(X509_get_pubkey(const_cast<X509*>(cert)));
    ERR_clear_error();
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        key.reset();
    }
    return key;
}

} // namespace

TCertificateMode::TCertificateMode(const std::string& app_cert, const std::string& gateway_cert,
                                   const std::string& root_cert, const EVP_PKEY* private_key) {
    const TCertificateList app = Load(app_cert, kAppCertPrefix);
    const TCertificateList gateway = Load(gateway_cert, kGatewayCertPrefix);
    FRoots = Load(root_cert, kRootCertPrefix);

    FRoot_Cert_SN = RootCertSn(FRoots);
    if (FRoot_Cert_SN.empty()) {
        throw EAliPayError(kRootCertPrefix + Named(root_cert) + " 中没有RSA签名的根证书", TErrorKind::Key);
    }
    if (const std::string failure = ChainFailure(gateway, FRoots); !failure.empty()) {
        throw EAliPayError(kGatewayCertPrefix + Named(gateway_cert) + " 不能由支付宝根证书验证：" + failure,
                           TErrorKind::Key);
    }
    TPKey gateway_key = PublicKeyOf(gateway.front().get());
    if (!gateway_key) {
        throw EAliPayError(kGatewayCertPrefix + Named(gateway_cert) + " 的证书没有RSA公钥", TErrorKind::Key);
    }
    if (private_key != nullptr && !KeyMatchesCertificate(app.front().get(), private_key)) {
        throw EAliPayError(kAppCertPrefix + Named(app_cert) + " 的公钥与应用私钥不匹配", TErrorKind::Key);
    }
    FApp_Cert_SN = CertificateSn(app.front().get());
    FGateway_Cert_SN = CertificateSn(gateway.front().get());
    FGateway_Keys[FGateway_Cert_SN] = std::move(gateway_key);
    FGateway_Cert.reset(X509_dup(gateway.front().get()));
    if (!FGateway_Cert) {
        throw EAliPayError("X509_dup failed");
    }
}

EVP_PKEY* TCertificateMode::GatewayKey(const std::string& sn) const {
    const auto found = FGateway_Keys.find(sn.empty() ? FGateway_Cert_SN : sn);
    return found == FGateway_Keys.end() ? nullptr : found->second.get();
}

TPKey TCertificateMode::CheckDownloaded(const std::string& content, const std::string& sn) const {
    if (content.size() > kMaxKeyTextBytes) {
        throw EAliPayError::SignatureRefused("下载的证书内容大于64 KiB，不是证书");
    }
    const TCertificateList chain = ParseCertificates(Base64Decode(content));
    if (chain.empty()) {
        throw EAliPayError::SignatureRefused("下载的内容不是证书");
    }
    X509* cert = chain.front().get();
    if (CertificateSn(cert) != sn) {
        throw EAliPayError::SignatureRefused("下载的证书SN为" + CertificateSn(cert) + "，不是" + sn);
    }
    // A CA's certificate (basicConstraints CA, a keyUsage naming keyCertSign, a version 1
    // self-signed one) is never the gateway's. X509_get_key_usage reports every use for a
    // certificate without keyUsage, so keyCertSign counts only where the extension names it; such
    // a certificate is a CA's only by basicConstraints, which X509_check_ca reads.
    const bool key_cert_sign =
        (X509_get_extension_flags(cert) & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(cert) & KU_KEY_CERT_SIGN) != 0;
    if (X509_check_ca(cert) != 0 || key_cert_sign) {
        ERR_clear_error();
        throw EAliPayError::SignatureRefused("下载的证书是CA证书，不是支付宝公钥证书");
    }
    if (X509_NAME_cmp(X509_get_subject_name(cert), X509_get_subject_name(FGateway_Cert.get())) != 0) {
        throw EAliPayError::SignatureRefused("下载的证书的主体 " + SubjectRfc2253(cert) + " 不是支付宝公钥证书的主体 " +
                                             SubjectRfc2253(FGateway_Cert.get()));
    }
    if (X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0 || X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0) {
        ERR_clear_error();
        throw EAliPayError::SignatureRefused("下载的证书不在有效期内");
    }
    if (const std::string failure = ChainFailure(chain, FRoots); !failure.empty()) {
        throw EAliPayError::SignatureRefused("下载的证书不能由支付宝根证书验证：" + failure);
    }
    TPKey key = PublicKeyOf(cert);
    if (!key) {
        throw EAliPayError::SignatureRefused("下载的证书没有RSA公钥");
    }
    return key;
}

void TCertificateMode::Accept(const std::string& sn, TPKey key) {
    FGateway_Keys[sn] = std::move(key);
    FGateway_Cert_SN = sn;
}

std::string TCertificateMode::UnknownCertMessage(const std::string& sn, const std::string& reason) {
    return "应答由支付宝公钥证书 " + sn + " 签名，本地没有这张证书，自动下载未成功（" + reason +
           "）。请到支付宝开放平台下载新的支付宝公钥证书。";
}

} // namespace f2fpay
