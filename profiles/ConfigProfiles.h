// Named profiles in the user's configuration file, ~/.config/f2fpay/config (or
// $XDG_CONFIG_HOME/f2fpay/config): an INI file of sections, each a profile whose settings are
// the common options by name (gateway, ca-file, app-id, private-key, public-key, app-cert,
// charset, sign-type...). Keys are given as paths only: a key text in the file is refused.
//
//   [sandbox]
//   gateway = https://127.0.0.1:8443/gateway.do
//   private-key = ~/.cache/f2fpay-sandbox/app_private.pem
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace f2fpay {

// Looks a variable of the environment up; nullopt when it is not set.
using TGetEnv = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment.
std::optional<std::string> ProcessEnv(const std::string& name);

// A configuration file that cannot be used, or a chosen profile that is not in it.
class EProfileError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TProfile {
    std::string name;                                       // empty: no profile is in use
    std::string file;                                       // where it was read from
    std::map<std::string, std::string, std::less<>> values; // setting name -> value, "~/" expanded
};

// The setting names a file may use; an empty set lets every name through.
using TSettingNames = std::set<std::string, std::less<>>;

// The shop's name that the window prints on its receipts. Every reader of the file accepts it,
// whatever names it is given, so that one file serves the window and the command line.
inline constexpr const char* kShopNameSetting = "shop-name";

// The configuration file's path from the environment; empty when neither XDG_CONFIG_HOME nor
// HOME is set.
std::string ConfigPath(const TGetEnv& getenv);

// The profile chosen by name (chosen, else F2FPAY_PROFILE), else the file's "default" section
// when there is one, else none. Throws EProfileError when the chosen profile or its file is
// missing, or when the file holds something it must not (a key text, a setting not in names).
TProfile LoadProfile(const std::optional<std::string>& chosen, const TGetEnv& getenv, const TSettingNames& names);

// The profiles of the configuration file in the file's order, each once; none when there is no
// file. Throws EProfileError for a file that LoadProfile would refuse.
std::vector<std::string> ProfileNames(const TGetEnv& getenv, const TSettingNames& names);

} // namespace f2fpay
