// RSA key pairs made once per fuzzing process. Small (1024 bits) so that signing a request
// costs little; no fuzz input can carry a valid signature under keys that did not exist before
// the process started.
#pragma once

#include <string>

#include "Keys.h"

namespace f2fpay::fuzz {

struct TFuzzKeyPair {
    TPKey private_key;
    TPKey public_key;
    std::string private_pem; // PKCS#8
    std::string public_pem;  // SubjectPublicKeyInfo
};

// The merchant application's pair and the gateway's pair.
const TFuzzKeyPair& AppKeys();
const TFuzzKeyPair& GatewayKeys();

} // namespace f2fpay::fuzz
