// Public key certificates as the open platform uses them in certificate mode: reading
// certificate files or PEM texts, the platform's certificate SN and root SN, the chain
// check against the root bundle, and the match of a certificate's key with a private key.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "OpenSslHandles.h"

namespace f2fpay {

// The certificates of one file or text, in their order. In a chain the first one carries the key.
using TCertificateList = std::vector<TX509Handle>;

// Reads every certificate of cert_text: the path of a PEM (or DER) file, or a PEM text.
// Throws EAliPayError naming the file (or "证书文本") and what is wrong: a file that cannot be
// read, a text that is neither a file nor PEM, a file or text that holds no certificate.
TCertificateList LoadCertificates(const std::string& cert_text);

// Reads the certificates of bytes already in memory (PEM text or one DER certificate);
// returns an empty list when they hold none.
TCertificateList ParseCertificates(std::string_view bytes);

// The issuer's distinguished name in RFC 2253 form: most specific attribute first, commas
// without spaces, RFC 2253 escaping; characters beyond ASCII stay as UTF-8.
std::string IssuerRfc2253(const X509* cert);
// The subject's distinguished name in the same form.
std::string SubjectRfc2253(const X509* cert);

// The platform's SN of a certificate: MD5, as 32 lower-case hexadecimal digits, of the issuer
// in RFC 2253 form followed by the serial number in decimal.
std::string CertificateSn(const X509* cert);

// The platform's root SN of a root bundle: the SNs of its certificates signed with
// sha1WithRSAEncryption or sha256WithRSAEncryption, in the bundle's order, joined by "_".
std::string RootCertSn(const TCertificateList& bundle);

// Checks that chain's first certificate chains to a certificate of roots, with the rest of
// chain as intermediates, validity times included. Returns the empty text when it does,
// otherwise OpenSSL's reason.
std::string ChainFailure(const TCertificateList& chain, const TCertificateList& roots);

// Whether the certificate's public key is the public half of private_key.
bool KeyMatchesCertificate(const X509* cert, const EVP_PKEY* private_key);

// The certificate as a PEM text.
std::string CertificatePem(const X509* cert);

} // namespace f2fpay
