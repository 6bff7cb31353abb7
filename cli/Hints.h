// The English line the CLI prints after a failure's own (Chinese) message, where it helps to
// know what went wrong and what to try: the key and what was wrong with it, a sandbox that is
// not running, an HTML page where JSON was expected.
#pragma once

#include <string>
#include <string_view>

#include "Error.h"

namespace f2fpay::cli {

// "" when the message says enough. gateway_url: where the request went; answer: the text that
// came back, if any.
std::string HintFor(const EAliPayError& error, const std::string& gateway_url, const std::string& answer);

// "f2fpay: MESSAGE\n", then "f2fpay: HINT\n" when the failure is an EAliPayError with an English
// line (HintFor without a gateway or an answer); prefix stands for "f2fpay: " when given.
std::string FailureLines(const std::exception& failure, std::string_view prefix = "f2fpay: ");

// Whether the gateway URL names this machine (127.0.0.0/8, ::1 or localhost): the hints then
// speak of the sandbox, and batch sets no rate cap of its own.
bool IsLoopbackGateway(std::string_view url);

} // namespace f2fpay::cli
