// The help texts of the command line, written from the table of commands.
#pragma once

#include <string>

namespace f2fpay::cli {

struct TCommandEntry;

// With a command: its synopsis, its text and every option it takes (an operation's parameters
// with the required ones marked). Without: the synopsis, the commands and the common options.
std::string HelpOf(const TCommandEntry* command);

} // namespace f2fpay::cli
