#include "TerminalText.h"

#include <cstdio>

namespace f2fpay::cli {
namespace {

// text with C0 controls and DEL written in c0_format and C1 controls as \u00HH.
std::string Escape(std::string_view text, bool keep_layout, const char* c0_format) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool line_end = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        if (keep_layout && (c == '\n' || c == '\t' || line_end)) {
            out += static_cast<char>(c);
            continue;
        }
        char escape[8];
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, c0_format, c);
            out += escape;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[++i]));
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

std::string EscapeControls(std::string_view text, bool keep_layout) {
    return Escape(text, keep_layout, "\\x%02x");
}

std::string EscapeJsonControls(std::string_view json) {
    // Line ends and tabs in a JSON text are its layout: inside strings they are escaped already.
    return Escape(json, true, "\\u%04x");
}

} // namespace f2fpay::cli
