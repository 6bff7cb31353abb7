// Fuzz target: the configuration file of named profiles, as the CLI and the window read it.
// The input is the file's text; it is written (mode 0600, in a folder of mode 0700) where
// XDG_CONFIG_HOME points, then the profiles are listed and the default and a named one loaded.
//
// Beyond crashes it checks that a key text never comes out of the file as a setting: a value of
// private-key or public-key that is a PEM text or a long Base64 run is refused, in any spacing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ConfigProfiles.h"

namespace {

// The folder the file is written in, made once per process.
const std::string& ConfigHome() {
    static const std::string home = [] {
        char pattern[] = "/tmp/f2fpay-fuzz-profile-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) {
            std::abort();
        }
        const std::string folder = std::string(made) + "/f2fpay";
        mkdir(folder.c_str(), 0700);
        return std::string(made);
    }();
    return home;
}

bool LooksLikeKey(const std::string& value) {
    std::string packed;
    std::copy_if(value.begin(), value.end(), std::back_inserter(packed),
                 [](unsigned char c) { return std::isspace(c) == 0; });
    return packed.find("-----BEGIN") != std::string::npos ||
           (packed.size() >= 64 && std::all_of(packed.begin(), packed.end(), [](unsigned char c) {
                return std::isalnum(c) || c == '+' || c == '/' || c == '=';
            }));
}

void Check(const f2fpay::TProfile& profile) {
    for (const char* name : {"private-key", "public-key"}) {
        if (const auto it = profile.values.find(name); it != profile.values.end() && LooksLikeKey(it->second)) {
            std::fprintf(stderr, "profile_file fuzz target: a key text came out as %s\n", name);
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace f2fpay;
    const std::string file = ConfigHome() + "/f2fpay/config";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    chmod(file.c_str(), 0600);
    const TGetEnv getenv = [](const std::string& name) -> std::optional<std::string> {
        if (name == "XDG_CONFIG_HOME") {
            return ConfigHome();
        }
        return std::nullopt;
    };
    const TSettingNames names = {"gateway", "app-id", "private-key", "public-key", "charset", "sign-type"};
    try {
        for (const std::string& name : ProfileNames(getenv, names)) {
            Check(LoadProfile(name, getenv, names));
        }
        Check(LoadProfile(std::nullopt, getenv, {}));
    } catch (const EProfileError&) {
    }
    return 0;
}
