// The CLI's profiles: those of the configuration file (see ConfigProfiles.h), whose settings
// are the common options by name, --timestamp and --profile excepted.
#pragma once

#include <optional>
#include <string>

#include "Cli.h"
#include "ConfigProfiles.h"

namespace f2fpay::cli {

using TProfile = f2fpay::TProfile;
using TProfileError = f2fpay::EProfileError;
using f2fpay::ConfigPath;

// The settings a profile may hold: the common options by name, --timestamp and --profile excepted.
TSettingNames ProfileSettingNames();

// The profile chosen by name (from --profile, else F2FPAY_PROFILE), else the file's "default"
// section when there is one, else none. Throws TProfileError when the chosen profile or its
// file is missing, or when the file holds something it must not (a key text, an unknown setting).
TProfile LoadProfile(const std::optional<std::string>& chosen, const TGetEnv& getenv);

} // namespace f2fpay::cli
