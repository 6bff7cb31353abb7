// The key tools of the command line, what the platform's key tool does: make a key pair,
// describe a key, tell whether two keys form a pair, and sign or verify an arbitrary text
// the way the gateway does. A private key is never printed.
//   f2fpay keys generate [--out DIR]
//   f2fpay keys show FILE
//   f2fpay keys match PRIVATE PUBLIC
//   f2fpay sign   [--private-key KEY] [--sign-type RSA|RSA2] [--charset utf-8|gbk] [TEXT|-]
//   f2fpay verify [--public-key KEY] --sign SIGN [--sign-type RSA|RSA2] [--charset utf-8|gbk] [TEXT|-]
#pragma once

#include <string>
#include <vector>

#include "Cli.h"
#include "Keys.h"

namespace f2fpay::cli {

// What a key text (PEM text or bare Base64 body, not a path) holds, and the key read from it.
struct TKeyFacts {
    std::string description; // e.g. "RSA private key, PKCS#1 (bare Base64 body)"
    TPKey key;
    bool is_private = false;
};

// Throws std::runtime_error saying what the text is when no RSA key can be read from it (an
// encrypted key, an EC key, a certificate, a damaged body).
TKeyFacts DescribeKeyText(const std::string& text);

// Their handlers (RunKeys, RunSign, RunVerify) are declared with the others in Handlers.h:
// 0 done (keys match, signature verifies), 1 failed or refused, 2 usage error.

} // namespace f2fpay::cli
