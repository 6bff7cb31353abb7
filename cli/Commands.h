// The command line's one table of commands: each command's name, aliases, summary, usage,
// help text, options and handler. Dispatch, the help, "did you mean", the shell completions and
// the manual page's list of commands all read it; a trade operation's parameters come from the
// client's catalogue, its other options from here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Catalogue.h"
#include "CommandLine.h"

namespace f2fpay::cli {

struct TCliContext;

using THandler = int (*)(const TArgs& args, const TCliContext& context);

struct TCommandEntry {
    std::string_view name;
    std::vector<std::string_view> aliases{};
    std::string summary{};                   // one line, for the lists of commands
    std::vector<std::string> usage{};        // the synopsis lines, each after "f2fpay "
    std::string description{};               // the help's text; a paragraph indented by two is kept as laid out
    std::vector<std::string_view> actions{}; // the words that may follow the name ("keys generate")
    bool file_words = false;                 // its other words name files (for the completions)
    std::vector<std::string_view> common{};  // the common options it takes, by name
    std::vector<TOptionEntry> options{};     // its own options; --help is every command's
    const TOperation* operation = nullptr;   // a trade operation: its parameters are among the options
    THandler handler = nullptr;
};

// Every command, in the order the help lists them: the trade operations first.
const std::vector<TCommandEntry>& Commands();
// By name or alias; nullptr when there is none.
const TCommandEntry* FindCommand(std::string_view word);
// Every word that names a command: names and aliases.
std::vector<std::string> CommandWords();
// The option of a command by name, its own or common; nullptr when it takes none of that name.
const TOptionEntry* FindOption(const TCommandEntry& command, std::string_view name);
// Every option a command takes: its own, then the common ones it takes (--help not among them).
std::vector<const TOptionEntry*> OptionsOf(const TCommandEntry& command);

// The switches of every trade operation (--verbose, --json, --pretty, --no-journal).
const std::vector<TOptionEntry>& OperationSwitches();

// The operation of a command line name or of its alias ("refund-query"); nullptr when none.
const TOperation* FindCliOperation(std::string_view name);
// The alias of an operation, "" when it has none.
std::string_view AliasOf(const TOperation& operation);

} // namespace f2fpay::cli
