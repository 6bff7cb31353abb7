#include "FormCodec.h"

#include "HexDigit.h"
#include "TextHelpers.h"

namespace f2fpay {
namespace {

bool StaysAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

} // namespace

std::string FormEncode(std::string_view bytes, std::string_view charset) {
    const bool double_byte = charset == "gbk";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (StaysAsIs(c)) {
            out += bytes[i];
            continue;
        }
        if (c == ' ') {
            out += '+';
            continue;
        }
        const std::size_t length = double_byte && c >= 0x81 && c <= 0xFE && i + 1 < bytes.size() ? 2 : 1;
        for (std::size_t j = 0; j < length; ++j) {
            const auto b = static_cast<unsigned char>(bytes[i + j]);
            out += '%';
            AppendHex(out, b, THexCase::Upper);
        }
        i += length - 1;
    }
    return out;
}

std::optional<std::string> FormDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must exist: "%4" gives 2 >= 2 and fails, while "%41" gives 2 >= 3 and
            // goes on.
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = HexDigitValue(text[i + 1]);
            const int low = HexDigitValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            // The byte goes straight to the output, so "%2B" (2 * 16 + 11 = 43) stays "+" and is
            // not turned into a space.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<TFormFields> ParseForm(std::string_view text) {
    TFormFields fields;
    if (text.empty()) {
        return fields;
    }
    std::size_t start = 0;
    // start may equal the size after a trailing "&": "a=1&" leaves an empty piece at 4, which is
    // skipped, and start = 5 then ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            // Only the first "=" splits, so "a=b=c" has the value "b=c". Without one, eq is npos
            // and the whole piece is the name.
            auto name = FormDecode(piece.substr(0, eq));
            auto value =
                eq == std::string_view::npos ? std::optional<std::string>("") : FormDecode(piece.substr(eq + 1));
            if (!name || !value) {
                return std::nullopt;
            }
            fields.emplace_back(std::move(*name), std::move(*value));
        }
        start = end + 1;
    }
    return fields;
}

std::string EncodeForm(const TFormFields& fields, std::string_view charset) {
    std::string out;
    bool first = true;
    for (const auto& [name, value] : fields) {
        if (!first) {
            out += '&';
        }
        first = false;
        out += FormEncode(name, charset);
        out += '=';
        out += FormEncode(value, charset);
    }
    return out;
}

} // namespace f2fpay
