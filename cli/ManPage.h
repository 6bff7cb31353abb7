// The manual page f2fpay(1), its lists of commands and options written from the table of
// commands into a hand-written page, so that the page lists exactly what the program accepts.
#pragma once

#include <string>
#include <string_view>

namespace f2fpay::cli {

// The marker lines of the page that the generated parts replace, each alone on its line:
// the synopsis of the commands, the operations with their parameters, the other commands with
// their options, the common options, and the environment variables.
inline constexpr std::string_view kManMarker = ".\\\" generated: ";

// page with each marker line ".\" generated: SYNOPSIS" (OPERATIONS, COMMANDS, OPTIONS,
// ENVIRONMENT) replaced by its part. Throws std::runtime_error for an unknown marker.
std::string ManPage(const std::string& page);

// A plain text as roff: backslashes and hyphens escaped, a line's leading "." or "'" kept as text.
std::string Roff(std::string_view text);

} // namespace f2fpay::cli
