// How the CLI prints the gateway's answer: on a terminal indented, with colour for the code
// and the statuses and the long sign shortened; piped, or with --json, exactly as received.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace f2fpay::cli {

struct TOutputStyle {
    bool pretty = false; // indented, sign shortened; false: the answer's text unchanged
    bool color = false;  // ANSI colours (pretty form only)
};

// The style from the switches and the environment: --json wins, then --pretty, then whether
// standard output is a terminal. color is "auto", "always" or "never"; auto colours a
// terminal unless NO_COLOR is set to anything but "".
TOutputStyle ChooseStyle(bool json, bool pretty, std::string_view color, bool out_is_terminal, bool no_color);
// Whether --color WHEN (auto, always or never) asks for colours: always, or auto on a terminal
// unless NO_COLOR is set. Throws std::invalid_argument for any other WHEN.
bool ColorWanted(std::string_view color, bool out_is_terminal, bool no_color);

// The answer as the style prints it, without the final line end. A text that is not JSON is
// given back unchanged.
std::string FormatAnswer(std::string_view answer, const TOutputStyle& style);

// Prints the answer of an exchange that failed. Standard output gets it only when accepted: the
// gateway's own refusal, which the client read and checked. Any other text (its signature did not
// verify, it is not JSON, an HTTP error page) is not the gateway's word and may read as a success to
// whoever pipes the output: under verbose it goes to standard error, marked as unverified, else
// nowhere. shown: the answer as it is printed.
void PrintFailedAnswer(const std::string& shown, bool accepted, bool verbose, std::ostream& out, std::ostream& err);

} // namespace f2fpay::cli
