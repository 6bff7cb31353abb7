// The "sandbox" profile in the f2fpay configuration file ($XDG_CONFIG_HOME/f2fpay/config, or
// ~/.config/f2fpay/config), written on request (--write-profile) so that `f2fpay --profile
// sandbox` talks to this sandbox without sourcing sandbox.env. Only paths go in, no key text.
#pragma once

#include <filesystem>
#include <string>

#include "Pki.h"

namespace f2fpay::sandbox {

// The configuration file's path; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::filesystem::path ConfigFilePath();

// Replaces the [sandbox] section of config (or adds it), keeping every other line as it is.
// Throws std::runtime_error when the file cannot be read or written.
void WriteSandboxProfile(const std::filesystem::path& config, const TPkiFiles& files, const std::string& gateway_url);

} // namespace f2fpay::sandbox
