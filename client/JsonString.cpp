#include "JsonString.h"

#include "TextHelpers.h"

namespace f2fpay {

void AppendJsonString(std::string& out, std::string_view text, TJsonEscapes escapes) {
    const bool verification = escapes == TJsonEscapes::Verification;
    const unsigned char first_raw = verification ? 0x1F : 0x20;
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const char* escape = nullptr;
        switch (c) {
        case '"':
            escape = "\\\"";
            break;
        case '\\':
            escape = "\\\\";
            break;
        case '\a':
            escape = verification ? "\\a" : nullptr;
            break;
        case '\b':
            escape = "\\b";
            break;
        case '\t':
            escape = "\\t";
            break;
        case '\n':
            escape = "\\n";
            break;
        case '\v':
            escape = verification ? "\\v" : nullptr;
            break;
        case '\f':
            escape = "\\f";
            break;
        case '\r':
            escape = "\\r";
            break;
        default:
            break;
        }
        if (escape) {
            out += escape;
        } else if (c < first_raw) {
            out += "\\u00";
            AppendHex(out, c, verification ? THexCase::Lower : THexCase::Upper);
        } else {
            out += ch;
        }
    }
    out += '"';
}

} // namespace f2fpay
