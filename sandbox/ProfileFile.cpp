#include "ProfileFile.h"

#include <sstream>
#include <stdexcept>

#include "ConfigProfiles.h"
#include "TextHelpers.h"

namespace f2fpay::sandbox {
namespace {

namespace fs = std::filesystem;

} // namespace

fs::path ConfigFilePath() {
    // The file the CLI and the window read their profiles from.
    return ConfigPath(ProcessEnv);
}

void WriteSandboxProfile(const fs::path& config, const TPkiFiles& files, const std::string& gateway_url) {
    std::string kept;
    std::error_code error;
    if (fs::exists(config, error)) {
        // Read as the CLI reads it: a file over 1 MiB, or one others can change, is refused.
        std::istringstream in(ReadConfigText(config.string()));
        bool in_sandbox = false;
        for (std::string line; std::getline(in, line);) {
            const std::string_view trimmed = Trim(line);
            if (trimmed.starts_with('[')) {
                in_sandbox = trimmed == "[sandbox]";
            }
            if (!in_sandbox) {
                kept += line + "\n";
            }
        }
    }
    while (kept.size() >= 2 && kept.ends_with("\n\n")) {
        kept.pop_back();
    }
    std::ostringstream section;
    section << (kept.empty() ? "" : "\n") << "[sandbox]\n"
            << "# written by f2fpay-sandbox --write-profile\n"
            << "gateway = " << gateway_url << "\n"
            << "ca-file = " << fs::absolute(files.ca_cert()).string() << "\n"
            << "app-id = " << kDemoAppId << "\n"
            << "private-key = " << fs::absolute(files.app_private_key()).string() << "\n"
            << "public-key = " << fs::absolute(files.gateway_public_key()).string() << "\n";
    fs::create_directories(config.parent_path(), error);
    if (error) {
        throw std::runtime_error(config.parent_path().string() + ": cannot be created (" + error.message() + ")");
    }
    WriteFileAtomically(config, kept + section.str(), 0600);
}

} // namespace f2fpay::sandbox
