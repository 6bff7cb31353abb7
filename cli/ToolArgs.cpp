#include "ToolArgs.h"

#include <algorithm>

namespace f2fpay::cli {

TToolArgs ReadToolArgs(const std::vector<std::string>& args, std::size_t first,
                       const std::vector<std::string_view>& allowed) {
    TToolArgs read;
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            read.help = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            read.words.push_back(arg);
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            throw TToolUsageError("unknown option --" + name);
        }
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            throw TToolUsageError("missing value for --" + name);
        }
        if (!read.options.emplace(name, std::move(value)).second) {
            throw TToolUsageError("--" + name + " is given more than once");
        }
    }
    return read;
}

std::optional<std::string> Option(const TToolArgs& args, std::string_view name) {
    const auto it = args.options.find(name);
    return it == args.options.end() ? std::nullopt : std::optional<std::string>(it->second);
}

} // namespace f2fpay::cli
