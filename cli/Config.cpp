// f2fpay config: the profiles of the configuration file, listed, and a value set in one of them
// (the file's other lines, comments and mode kept). Key settings stay the paths of key files.
#include <ostream>

#include "Cli.h"
#include "Handlers.h"
#include "Profiles.h"

namespace f2fpay::cli {
namespace {

// Every profile with its settings, as a configuration file writes them; the one that the
// options, F2FPAY_PROFILE or [default] put in use is marked.
int List(const TArgs& args, const TCliContext& context) {
    if (args.words.size() > 1) {
        throw EUsageError("config list takes no argument; unexpected '" + args.words[1] + "'");
    }
    std::vector<std::string> names;
    std::string in_use;
    try {
        names = f2fpay::ProfileNames(context.getenv, ProfileSettingNames());
        in_use = LoadProfile(args.common.profile, context.getenv).name;
    } catch (const TProfileError& e) {
        throw EUsageError(e.what());
    }
    const std::string file = ConfigPath(context.getenv);
    if (names.empty()) {
        context.out << "# no profiles in " << (file.empty() ? std::string("(HOME is not set)") : file) << '\n';
        return kExitSuccess;
    }
    context.out << "# " << file << '\n';
    for (const auto& name : names) {
        const TProfile profile = LoadProfile(name, context.getenv);
        context.out << '\n' << '[' << name << ']' << (name == in_use ? "  # in use" : "") << '\n';
        for (const auto& [setting, value] : profile.values) {
            context.out << setting << " = " << value << '\n';
        }
    }
    return kExitSuccess;
}

int Set(const TArgs& args, const TCliContext& context) {
    if (args.words.size() != 4) {
        throw EUsageError("config set takes a profile, a setting and its value");
    }
    try {
        const std::string file =
            SetProfileValue(context.getenv, args.words[1], args.words[2], args.words[3], ProfileSettingNames());
        context.out << file << ": [" << args.words[1] << "] " << args.words[2] << " = " << args.words[3] << '\n';
    } catch (const TProfileError& e) {
        throw EUsageError(e.what());
    }
    return kExitSuccess;
}

} // namespace

int RunConfig(const TArgs& args, const TCliContext& context) {
    const std::string action = args.words.empty() ? "list" : args.words.front();
    if (action == "list") {
        return List(args, context);
    }
    if (action == "set") {
        return Set(args, context);
    }
    throw EUsageError("unknown config action '" + action + "' (list or set)");
}

} // namespace f2fpay::cli
