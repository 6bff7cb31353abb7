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

#include "Environment.h"

namespace f2fpay {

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

// The text of the configuration file, as every reader of it takes it: at most 1 MiB, and only
// once the file and its folder are the user's alone to change. Throws EProfileError.
std::string ReadConfigText(const std::string& file);

// The profile chosen by name (chosen, else F2FPAY_PROFILE), else the file's "default" section
// when there is one, else none. Throws EProfileError when the chosen profile or its file is
// missing, or when the file holds something it must not (a key text, a setting not in names),
// is larger than 1 MiB, or when others than the user can write it or its folder (as ssh refuses).
TProfile LoadProfile(const std::optional<std::string>& chosen, const TGetEnv& getenv, const TSettingNames& names);

// The profiles of the configuration file in the file's order, each once; none when there is no
// file. Throws EProfileError for a file that LoadProfile would refuse.
std::vector<std::string> ProfileNames(const TGetEnv& getenv, const TSettingNames& names);

// Sets name = value in the profile's section of the configuration file: the setting's line is
// replaced where the section has it, else the setting is added at the end of the section, else
// the section at the end of the file. Every other line (comments too) stays as it is, and the
// file keeps its mode (a new file gets 0600). Returns the file's path. Throws EProfileError for
// a file that LoadProfile would refuse, a name not in names, a key text where a key file's path
// belongs, a value over more than one line, or a file that cannot be written.
std::string SetProfileValue(const TGetEnv& getenv, const std::string& profile, const std::string& name,
                            const std::string& value, const TSettingNames& names);
// The same for several settings, in order, in one write. secret: the values are secrets (a
// token): the file is then the user's alone to read (0600), from the moment it is written.
std::string SetProfileValues(const TGetEnv& getenv, const std::string& profile,
                             const std::vector<std::pair<std::string, std::string>>& settings,
                             const TSettingNames& names, bool secret = false);

} // namespace f2fpay
