#include "CertificateMode.h"

#include <openssl/err.h>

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
}

EVP_PKEY* TCertificateMode::GatewayKey(const std::string& sn) const {
    const auto found = FGateway_Keys.find(sn.empty() ? FGateway_Cert_SN : sn);
    return found == FGateway_Keys.end() ? nullptr : found->second.get();
}

TPKey TCertificateMode::CheckDownloaded(const std::string& content, const std::string& sn) const {
    const TCertificateList chain = ParseCertificates(Base64Decode(content));
    if (chain.empty()) {
        throw EAliPayError("下载的内容不是证书");
    }
    if (CertificateSn(chain.front().get()) != sn) {
        throw EAliPayError("下载的证书SN为" + CertificateSn(chain.front().get()) + "，不是" + sn);
    }
    if (const std::string failure = ChainFailure(chain, FRoots); !failure.empty()) {
        throw EAliPayError("下载的证书不能由支付宝根证书验证：" + failure);
    }
    TPKey key = PublicKeyOf(chain.front().get());
    if (!key) {
        throw EAliPayError("下载的证书没有RSA公钥");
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
