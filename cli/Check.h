// f2fpay check: whether the settings every operation uses (options, environment variables, the
// profile) would work, one line per check with what was found and, when wrong, what to fix: the
// keys readable and paired, in certificate mode the certificates and their SNs, the gateway
// reached over verified TLS, and the clock against the gateway's Date header. It sends no trade
// operation (only an empty request, which the gateway acts on in no way) and never prints a key.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "Cli.h"

namespace f2fpay::cli {

// How far the clock may be from the gateway's before the check fails: the gateway refuses
// requests whose timestamp is far off.
inline constexpr std::chrono::minutes kMaxClockOffset{5};

// The check's own option beside the common ones: the application's public key as entered on
// the platform, to check that it pairs with the private key.
inline constexpr const char* kAppPublicKeyOption = "app-public-key";

// Its handler, RunCheck, is declared with the others in Handlers.h: 0 every check passed, 1 one
// failed, 2 a usage error (nothing was checked).

} // namespace f2fpay::cli
