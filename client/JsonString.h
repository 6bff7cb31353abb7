// Internal to the client: a text written as a JSON string, in the two forms the gateway uses.
#pragma once

#include <string>
#include <string_view>

namespace f2fpay {

enum class TJsonEscapes {
    // Requests: \" \\ \b \t \n \f \r, \u00XX (upper-case) for the other characters below U+0020.
    Request,
    // Answer nodes re-encoded for verification: \a \b \t \n \v \f \r \" \\, \u00xx (lower-case)
    // for the other characters below U+001F; U+001F itself stays raw.
    Verification,
};

// Appends text between double quotes, escaped; "/" and non-ASCII stay as they are.
void AppendJsonString(std::string& out, std::string_view text, TJsonEscapes escapes);

} // namespace f2fpay
