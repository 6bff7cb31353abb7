/*
 * Reads one certificate file name and an optional --root flag, in either order, and prints a
 * single SN line to out; error messages go to err, with kExitUsage for bad arguments and
 * kExitFailure for a file that gives no SN.
 */
#include "CertSn.h"

#include <ostream>

#include "Certificates.h"
#include "Cli.h"

namespace f2fpay::cli {

int RunCertSn(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string file;
    bool root = false;
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            out << kCertSnUsage;
            return kExitSuccess;
        }
        if (arg == "--root") {
            root = true;
        } else if (file.empty() && !arg.starts_with("--")) {
            file = arg;
        } else {
            err << "f2fpay: cert-sn: unexpected argument " << arg << "\n" << kCertSnUsage;
            return kExitUsage;
        }
    }
    if (file.empty()) {
        err << "f2fpay: cert-sn needs a certificate file\n" << kCertSnUsage;
        return kExitUsage;
    }
    try {
        const TCertificateList certs = LoadCertificates(file);
        const std::string sn = root ? RootCertSn(certs) : CertificateSn(certs.front().get());
        // An empty SN is turned into a failure here, because a blank line on out with a success
        // status would mislead a script that reads the value.
        if (sn.empty()) {
            err << "f2fpay: " << file << " holds no RSA-signed root certificate\n";
            return kExitFailure;
        }
        out << sn << '\n';
    } catch (const std::exception& e) {
        err << "f2fpay: " << e.what() << '\n';
        return kExitFailure;
    }
    return kExitSuccess;
}

} // namespace f2fpay::cli
