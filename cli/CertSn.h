// f2fpay cert-sn: the platform's SN of a certificate file, or the root SN of a root bundle,
// for comparing with what the open platform shows.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace f2fpay::cli {

inline constexpr const char* kCertSnCommand = "cert-sn";

inline constexpr const char* kCertSnUsage =
    "Usage: f2fpay cert-sn FILE [--root]\n"
    "\n"
    "Prints the SN of the certificate in FILE (a PEM file, or its first certificate when it\n"
    "holds a chain) as the platform computes it: MD5 of the issuer's name and the serial\n"
    "number. With --root FILE is a root certificate bundle and its root SN is printed: the\n"
    "SNs of its RSA-signed roots joined by \"_\" (the value of alipay_root_cert_sn).\n";

// args: what follows "cert-sn". Returns the exit status.
int RunCertSn(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace f2fpay::cli
