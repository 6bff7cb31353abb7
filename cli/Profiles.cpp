#include "Profiles.h"

#include "CommandLine.h"

namespace f2fpay::cli {
TSettingNames ProfileSettingNames() {
    TSettingNames names;
    for (const auto& option : CommonOptions()) {
        if (option.name != "timestamp" && option.name != "profile") {
            names.emplace(option.name);
        }
    }
    return names;
}

TProfile LoadProfile(const std::optional<std::string>& chosen, const TGetEnv& getenv) {
    return f2fpay::LoadProfile(chosen, getenv, ProfileSettingNames());
}

} // namespace f2fpay::cli
