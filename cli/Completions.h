// Shell completion scripts for f2fpay, written from the table of commands (Commands.h),
// so that they list exactly what the program accepts.
#pragma once

#include <string>

namespace f2fpay::cli {

// For bash-completion: completes operation names, the common options, and each operation's
// parameters once the operation is on the line.
std::string BashCompletion();
// The same for zsh (#compdef f2fpay), with each option's meaning.
std::string ZshCompletion();

} // namespace f2fpay::cli
