// Internal to the client: the certificates of a client in certificate mode (公钥证书模式):
// the SNs it sends, the gateway certificates whose keys verify the answers, and the check of
// a gateway certificate downloaded when the gateway names a new one.
#pragma once

#include <map>
#include <string>

#include "Certificates.h"
#include "Keys.h"

namespace f2fpay {

inline constexpr const char* kGatewayCertDownloadMethod = "alipay.open.app.alipaycert.download";

class TCertificateMode {
public:
    // Reads the three certificate texts (a file's path or a PEM text each) and checks them: each
    // holds a certificate, the bundle an RSA root, the gateway certificate chains to the bundle,
    // and the application certificate's key is private_key's public half (when a private key
    // was read). Throws EAliPayError naming the certificate, the file and what is wrong.
    TCertificateMode(const std::string& app_cert, const std::string& gateway_cert, const std::string& root_cert,
                     const EVP_PKEY* private_key);

    const std::string& app_cert_sn() const { return FApp_Cert_SN; }
    const std::string& root_cert_sn() const { return FRoot_Cert_SN; }
    const std::string& gateway_cert_sn() const { return FGateway_Cert_SN; }

    // The public key of the gateway certificate with this SN, when the client holds it; an empty
    // SN names the current one.
    EVP_PKEY* GatewayKey(const std::string& sn) const;

    // Reads a downloaded certificate (alipay_cert_content: Base64 of the certificate file) and
    // checks that it may stand for the configured gateway certificate: content under the key
    // text limit, its first certificate with the SN named, an end-entity certificate (not a CA's,
    // no keyCertSign), with the configured gateway certificate's subject, valid now, chaining to
    // the root bundle, with an RSA key. Anything else could be any certificate the platform's CA
    // issued (an application's own, the CA's), whose key anyone holding it could sign with.
    // Returns its public key; refuses it with EAliPayError::SignatureRefused and the reason.
    TPKey CheckDownloaded(const std::string& content, const std::string& sn) const;

    // Keeps key as the gateway certificate with this SN and makes it the current one.
    void Accept(const std::string& sn, TPKey key);

    // The message of a call whose answer names a gateway certificate the client cannot get.
    static std::string UnknownCertMessage(const std::string& sn, const std::string& reason);

private:
    std::string FApp_Cert_SN;
    std::string FRoot_Cert_SN;
    std::string FGateway_Cert_SN;
    TCertificateList FRoots;
    TX509Handle FGateway_Cert;                  // the configured one: its subject is the gateway's name
    std::map<std::string, TPKey> FGateway_Keys; // by SN: the first one and every one accepted since
};

} // namespace f2fpay
