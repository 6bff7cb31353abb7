// Fuzz target: reading public key certificates as certificate mode takes them — a PEM text
// (one certificate, a chain or a root bundle) or one DER certificate — and what is computed from
// them: the issuer's name, the certificate SN and the root SN, the chain check (the input as
// both chain and roots), the match with a private key and the PEM text.
//
// Beyond crashes it checks that every SN is 32 lower-case hexadecimal digits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Certificates.h"
#include "Error.h"
#include "FuzzKeys.h"

namespace {

using namespace f2fpay;

void CheckSn(const std::string& sn) {
    const bool hex =
        std::all_of(sn.begin(), sn.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (sn.size() != 32 || !hex) {
        std::fprintf(stderr, "certificates fuzz target: SN \"%s\"\n", sn.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const TCertificateList certs = ParseCertificates(bytes);
    try {
        // A PEM text given where a file path or a text is expected.
        if (bytes.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
            LoadCertificates(bytes);
        }
    } catch (const EAliPayError&) {
    }
    for (const TX509Handle& cert : certs) {
        try {
            IssuerRfc2253(cert.get());
            CheckSn(CertificateSn(cert.get()));
            KeyMatchesCertificate(cert.get(), fuzz::AppKeys().private_key.get());
            CertificatePem(cert.get());
        } catch (const EAliPayError&) {
        }
    }
    try {
        const std::string root_sn = RootCertSn(certs);
        for (std::size_t start = 0; start < root_sn.size(); start += 33) {
            CheckSn(root_sn.substr(start, 32));
        }
        ChainFailure(certs, certs);
    } catch (const EAliPayError&) {
    }
    return 0;
}
