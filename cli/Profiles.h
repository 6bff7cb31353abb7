// Named profiles in the user's configuration file, ~/.config/f2fpay/config (or
// $XDG_CONFIG_HOME/f2fpay/config): an INI file of sections, each a profile whose settings are
// the common options by name (gateway, ca-file, app-id, private-key, public-key, charset,
// sign-type...). Keys are given as paths only: a key text in the file is refused.
//
//   [sandbox]
//   gateway = https://127.0.0.1:8443/gateway.do
//   private-key = ~/.cache/f2fpay-sandbox/app_private.pem
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "Cli.h"

namespace f2fpay::cli {

// A configuration file that cannot be used, or a chosen profile that is not in it.
class TProfileError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TProfile {
    std::string name;                                       // empty: no profile is in use
    std::string file;                                       // where it was read from
    std::map<std::string, std::string, std::less<>> values; // setting name -> value, "~/" expanded
};

// The configuration file's path from the environment; empty when neither variable is set.
std::string ConfigPath(const TGetEnv& getenv);

// The profile chosen by name (from --profile, else F2FPAY_PROFILE), else the file's "default"
// section when there is one, else none. Throws TProfileError when the chosen profile or its
// file is missing, or when the file holds something it must not (a key text, an unknown setting).
TProfile LoadProfile(const std::optional<std::string>& chosen, const TGetEnv& getenv);

} // namespace f2fpay::cli
