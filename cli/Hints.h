// The English line the CLI prints after a failure's own (Chinese) message, where it helps to
// know what went wrong and what to try: the key and what was wrong with it, a sandbox that is
// not running, an HTML page where JSON was expected.
#pragma once

#include <string>

#include "Error.h"

namespace f2fpay::cli {

// "" when the message says enough. gateway_url: where the request went; answer: the text that
// came back, if any.
std::string HintFor(const EAliPayError& error, const std::string& gateway_url, const std::string& answer);

} // namespace f2fpay::cli
