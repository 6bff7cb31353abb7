#include "Profiles.h"

#include "CommandLine.h"

namespace f2fpay::cli {
namespace {

TSettingNames SettingNames() {
    TSettingNames names;
    for (const auto& option : CommonOptions()) {
        if (option.name != "timestamp" && option.name != "profile") {
            names.emplace(option.name);
        }
    }
    return names;
}

} // namespace

TProfile LoadProfile(const std::optional<std::string>& chosen, const TGetEnv& getenv) {
    return f2fpay::LoadProfile(chosen, getenv, SettingNames());
}

} // namespace f2fpay::cli
