// f2fpay cert-sn: the platform's SN of a certificate file, or the root SN of a root bundle,
// for comparing with what the open platform shows.
#include <ostream>

#include "Certificates.h"
#include "Cli.h"
#include "Handlers.h"
#include "Hints.h"

namespace f2fpay::cli {

int RunCertSn(const TArgs& args, const TCliContext& context) {
    if (args.words.empty()) {
        throw EUsageError("cert-sn needs a certificate file");
    }
    if (args.words.size() > 1) {
        throw EUsageError("unexpected argument '" + args.words[1] + "'");
    }
    const std::string& file = args.words.front();
    const bool root = args.Has("root");
    std::ostream& out = context.out;
    std::ostream& err = context.err;
    try {
        const TCertificateList certs = LoadCertificates(file);
        const std::string sn = root ? RootCertSn(certs) : CertificateSn(certs.front().get());
        if (sn.empty()) {
            err << "f2fpay: " << file << " holds no RSA-signed root certificate\n";
            return kExitFailure;
        }
        out << sn << '\n';
    } catch (const std::exception& e) {
        err << FailureLines(e);
        return kExitFailure;
    }
    return kExitSuccess;
}

} // namespace f2fpay::cli
