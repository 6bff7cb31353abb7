// The sandbox's certificates for applications in certificate mode: a root bundle (the
// sandbox's RSA root and an elliptic-curve root), an issuing CA under the RSA root, the
// gateway's certificate and a demo application with its application certificate.
// Made on first start, reused afterwards; files holding private keys get mode 0600.
#pragma once

#include <filesystem>
#include <string>

#include "Certificates.h"
#include "Keys.h"

namespace f2fpay::sandbox {

inline constexpr const char* kCertDemoAppId = "2021000000000002";

struct TCertPkiFiles {
    std::filesystem::path dir;
    std::filesystem::path root_bundle() const { return dir / "alipay_root_cert.pem"; }
    std::filesystem::path root_key() const { return dir / "cert_root_key.pem"; }
    std::filesystem::path issuer_cert() const { return dir / "cert_issuer.pem"; }
    std::filesystem::path issuer_key() const { return dir / "cert_issuer_key.pem"; }
    std::filesystem::path gateway_cert() const { return dir / "alipay_cert_public_key.pem"; }
    std::filesystem::path gateway_cert_key() const { return dir / "alipay_cert_private.pem"; }
    std::filesystem::path app_private_key() const { return dir / "cert_app_private.pem"; }
    std::filesystem::path app_cert() const { return dir / "app_cert_public_key.pem"; }
    std::filesystem::path env_file() const { return dir / "sandbox-cert.env"; }
};

// One gateway certificate: the key that signs answers, the certificate followed by its
// issuer as a PEM text, and its SN.
struct TGatewayCert {
    TPKey key;
    std::string chain_pem;
    std::string sn;
};

struct TCertPki {
    TCertPkiFiles files;
    TCertificateList roots;
    std::string root_sn;
    TX509Handle issuer; // issues the gateway's and the applications' certificates
    TPKey issuer_key;
    TGatewayCert gateway;
    std::string app_cert_sn; // the demo application's
    TPKey app_public;        // verifies the demo application's requests
};

// Creates the folder when missing, loads what is there and sound, makes the rest. The root
// bundle and issuer are made anew (with everything issued by them) when a file is missing or
// they do not belong together. Throws std::runtime_error with the file's name on failure.
TCertPki EnsureCertPki(const std::filesystem::path& dir);

// Makes a new gateway key and certificate, writes them over the gateway's files and returns
// them. trusted false: the certificate comes from a CA outside the root bundle and nothing is
// written (for testing clients that must refuse it).
TGatewayCert IssueGatewayCert(const TCertPki& pki, bool trusted = true);

// Writes sandbox-cert.env: F2FPAY_GATEWAY, F2FPAY_CA_FILE, F2FPAY_APP_ID, F2FPAY_PRIVATE_KEY,
// F2FPAY_APP_CERT, F2FPAY_GATEWAY_CERT and F2FPAY_ROOT_CERT, for a shell to source.
void WriteCertEnvFile(const TCertPkiFiles& files, const std::string& gateway_url, const std::filesystem::path& ca_file);

} // namespace f2fpay::sandbox
