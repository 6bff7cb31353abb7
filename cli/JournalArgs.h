// The command lines of history and settle, read into switches and named values. The common
// options (settle's client) are read as the operations read them.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace f2fpay::cli {

struct TJournalArgs {
    TCommonOptions options;
    std::set<std::string, std::less<>> switches;            // given switches, e.g. "json"
    std::map<std::string, std::string, std::less<>> values; // given values, e.g. {"since", "2024-03-05"}

    bool Has(std::string_view name) const { return switches.contains(name) || values.contains(name); }
};

struct TJournalSyntax {
    std::string_view command;               // "history"
    std::vector<std::string_view> switches; // besides --help and --no-journal
    std::vector<std::string_view> values;   // besides --journal and, when common, the common options
    bool common = false;                    // whether the common options are accepted
};

// Reads args (the command's word among them); throws TUsageError for an unknown option, a
// missing value, a repeated option or a second word.
TJournalArgs ParseJournalArgs(const std::vector<std::string>& args, const TJournalSyntax& syntax);

// The value of the option args[i]: after its "=", else the next argument (which i then steps
// over) unless that is an option too. Throws TUsageError when there is none.
std::string OptionValue(const std::vector<std::string>& args, std::size_t& i);

// Whether text is a date "yyyy-mm-dd" (digits, month 01-12, day 01-31).
bool IsDate(std::string_view text);

} // namespace f2fpay::cli
