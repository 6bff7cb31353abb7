// The arguments of the command line's tools (keys, sign, verify, notify, listen): words and
// --name VALUE / --name=VALUE options, each option at most once and only those allowed.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace f2fpay::cli {

// A tool's command line that cannot be run; nothing was done.
class TToolUsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TToolArgs {
    std::vector<std::string> words;
    std::map<std::string, std::string, std::less<>> options;
    bool help = false; // --help or -h was given
};

// Reads args from index first on. Throws TToolUsageError for an option not allowed, one without
// its value, or one given twice.
TToolArgs ReadToolArgs(const std::vector<std::string>& args, std::size_t first,
                       const std::vector<std::string_view>& allowed);

std::optional<std::string> Option(const TToolArgs& args, std::string_view name);

} // namespace f2fpay::cli
