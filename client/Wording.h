// The project's own words for failures: a library's text (the JSON reader's, libcurl's, SQLite's,
// the file system's) comes after what went wrong in our terms, and a failure whose message is
// Chinese only gets an English line that front ends show beside it.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "Error.h"

namespace f2fpay {

// "words (library: text)", e.g. "the answer is not valid JSON (the JSON reader:
// [json.exception.parse_error.101] ...)"; just words when text is empty.
std::string WithLibraryText(std::string_view words, std::string_view library, std::string_view text);

// What the JSON reader's failure on a text means: "WHAT is not valid JSON (the JSON reader: ...)",
// what being e.g. "the answer" or "the line".
std::string NotJsonMessage(std::string_view what, std::string_view reader_text);

// A failed transfer in our words by its cause, libcurl's text after: e.g. "the connection closed
// before the whole answer came (libcurl: Transferred a partial file: ...)". nothing_sent: the
// request certainly did not go out.
std::string TransportMessage(TTransportCause cause, bool nothing_sent, std::string_view curl_text);

// A failure of the file system or of a stream ("filesystem error: cannot create directories:
// Permission denied [/x]"): "what (the file system: ...)".
std::string FileSystemMessage(std::string_view what, std::string_view library_text);

// The message of any failure as a front end shows it: what() of an EAliPayError; a JSON reader's
// failure in our words ("the text is not valid JSON (the JSON reader: ...)", "the JSON text does
// not have the form expected (the JSON reader: ...)"); a file system failure in our words; else what().
std::string FailureMessage(const std::exception& failure);

// The English line for a failure whose message is Chinese (the key and what was wrong with it,
// the parameter that is empty, the gateway's code, why a notification was refused); "" when the
// message is English already. Front ends show it after the message; they may say more where
// they know more (the gateway's address, the answer that came back).
std::string EnglishLine(const EAliPayError& error);

} // namespace f2fpay
