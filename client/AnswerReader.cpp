/*
 * Gives two views of a gateway answer: text rebuilt from a parsed node, and the untouched bytes of
 * a member cut out of the received text. The rebuilding walks the node recursively into one output
 * string. The cutting never builds a tree: a loop over the top-level members hands a position from
 * one scanner to the next, each returning where its piece ends, or npos, which makes the whole
 * result empty. No state is kept between calls.
 */
#include "AnswerReader.h"

#include "HexDigit.h"
#include "JsonString.h"

namespace f2fpay {
namespace {

void WriteString(std::string& out, const std::string& text) {
    AppendJsonString(out, text, TJsonEscapes::Verification);
}

// Calls itself once per nesting level, so the node's depth must already be bounded, as
// ParseBoundedJson does while parsing. TJson is an ordered_json, so items() yields members in
// insertion order; a sorting JSON type here would change the text.
void WriteNode(std::string& out, const TJson& node) {
    switch (node.type()) {
    case TJson::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [name, value] : node.items()) {
            if (!first) {
                out += ',';
            }
            first = false;
            WriteString(out, name);
            out += ':';
            WriteNode(out, value);
        }
        out += '}';
        break;
    }
    case TJson::value_t::array: {
        out += '[';
        bool first = true;
        for (const TJson& element : node) {
            if (!first) {
                out += ',';
            }
            first = false;
            WriteNode(out, element);
        }
        out += ']';
        break;
    }
    case TJson::value_t::string:
        WriteString(out, node.get_ref<const std::string&>());
        break;
    default:
        // Numbers, booleans and null in the reader's own compact form.
        out += node.dump();
        break;
    }
}

// May return text.size(), so callers check the bound before they read the character.
std::size_t SkipSpace(std::string_view text, std::size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
        ++pos;
    }
    return pos;
}

// Encodes one code point in one to four bytes. For example 0x4E2D takes the third branch: 0xE0 | 4
// is E4, 0x80 | 0x38 is B8 and 0x80 | 0x2D is AD.
void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Scans the JSON string that starts at text[pos] (a '"'). Returns the position after its
// closing quote, or npos when it is broken; decoded receives its characters when given.
// With double_byte, a byte from 0x81 on starts a two-byte character whose second byte may
// look like '\' or '"'.
std::size_t ScanString(std::string_view text, std::size_t pos, bool double_byte, std::string* decoded) {
    ++pos;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c == '"') {
            return pos + 1;
        }
        // Must come before the backslash test: for the pair 0x81 0x5C the second byte would
        // otherwise start an escape and could swallow the closing quote. The pair is copied
        // undecoded.
        if (double_byte && c >= 0x81 && c <= 0xFE && pos + 1 < text.size()) {
            if (decoded) {
                decoded->append(text.substr(pos, 2));
            }
            pos += 2;
            continue;
        }
        if (c != '\\') {
            if (decoded) {
                *decoded += static_cast<char>(c);
            }
            ++pos;
            continue;
        }
        if (pos + 1 >= text.size()) {
            return std::string_view::npos;
        }
        const char e = text[pos + 1];
        if (e != 'u') {
            if (decoded) {
                switch (e) {
                case 'b':
                    *decoded += '\b';
                    break;
                case 'f':
                    *decoded += '\f';
                    break;
                case 'n':
                    *decoded += '\n';
                    break;
                case 'r':
                    *decoded += '\r';
                    break;
                case 't':
                    *decoded += '\t';
                    break;
                // Covers the quote, backslash and slash, which stand for themselves; an unknown
                // escape letter is also kept as it is rather than refused.
                default:
                    *decoded += e;
                }
            }
            pos += 2;
            continue;
        }
        unsigned code = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            // Running out of text counts as a bad digit, so a cut-off escape is reported as broken
            // instead of being read past the end.
            const int v = pos + 2 + i < text.size() ? HexDigitValue(text[pos + 2 + i]) : -1;
            if (v < 0) {
                return std::string_view::npos;
            }
            code = code << 4 | static_cast<unsigned>(v);
        }
        pos += 6;
        if (code >= 0xD800 && code <= 0xDBFF && pos + 5 < text.size() && text[pos] == '\\' && text[pos + 1] == 'u') {
            unsigned low = 0;
            bool ok = true;
            for (std::size_t i = 0; i < 4 && ok; ++i) {
                const int v = HexDigitValue(text[pos + 2 + i]);
                ok = v >= 0;
                low = low << 4 | static_cast<unsigned>(v < 0 ? 0 : v);
            }
            if (ok && low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                pos += 6;
            }
        }
        if (decoded) {
            AppendUtf8(*decoded, code);
        }
    }
    return std::string_view::npos;
}

// Scans one JSON value from text[pos]; returns the position after it, or npos when broken.
std::size_t ScanValue(std::string_view text, std::size_t pos, bool double_byte) {
    if (pos >= text.size()) {
        return std::string_view::npos;
    }
    const char c = text[pos];
    if (c == '"') {
        return ScanString(text, pos, double_byte, nullptr);
    }
    if (c == '{' || c == '[') {
        int depth = 0;
        while (pos < text.size()) {
            const char d = text[pos];
            // Strings are skipped whole, so brackets inside them do not change the depth.
            if (d == '"') {
                pos = ScanString(text, pos, double_byte, nullptr);
                if (pos == std::string_view::npos) {
                    return pos;
                }
                continue;
            }
            if (d == '{' || d == '[') {
                ++depth;
            } else if (d == '}' || d == ']') {
                // One counter serves braces and brackets alike, since only the end of the value is
                // sought here. In {"a":[1]} the depth runs 1, 2, 1, 0 and the position after the
                // last brace is returned.
                if (--depth == 0) {
                    return pos + 1;
                }
            }
            ++pos;
        }
        return std::string_view::npos;
    }
    // A number or a literal runs up to the next delimiter.
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']' && text[pos] != ' ' &&
           text[pos] != '\t' && text[pos] != '\n' && text[pos] != '\r') {
        ++pos;
    }
    // Nothing before the delimiter means the value is missing, as in {"a":,"b":1}.
    return pos == start ? std::string_view::npos : pos;
}

} // namespace

std::string MemberAsText(const TJson& object, std::string_view name) {
    if (!object.is_object()) {
        return {};
    }
    const auto it = object.find(std::string(name));
    if (it == object.end()) {
        return {};
    }
    const TJson& value = *it;
    switch (value.type()) {
    case TJson::value_t::null:
        return {};
    case TJson::value_t::string:
        return value.get<std::string>();
    // A number 10000 and a string "10000" thus read the same to the caller.
    default:
        return value.dump();
    }
}

std::string VerificationText(const TJson& node) {
    std::string out;
    WriteNode(out, node);
    return out;
}

std::vector<std::string_view> RawTopLevelMembers(std::string_view json_text, std::string_view name,
                                                 std::string_view charset) {
    const bool double_byte = charset == "gbk";
    std::vector<std::string_view> found;
    std::size_t pos = SkipSpace(json_text, 0);
    if (pos >= json_text.size() || json_text[pos] != '{') {
        return {};
    }
    pos = SkipSpace(json_text, pos + 1);
    // An empty object must leave here, because the loop demands a key first.
    if (pos < json_text.size() && json_text[pos] == '}') {
        return {};
    }
    while (pos < json_text.size()) {
        if (json_text[pos] != '"') {
            return {};
        }
        std::string key;
        pos = ScanString(json_text, pos, double_byte, &key);
        if (pos == std::string_view::npos) {
            return {};
        }
        pos = SkipSpace(json_text, pos);
        if (pos >= json_text.size() || json_text[pos] != ':') {
            return {};
        }
        const std::size_t value_start = SkipSpace(json_text, pos + 1);
        const std::size_t value_end = ScanValue(json_text, value_start, double_byte);
        if (value_end == std::string_view::npos) {
            return {};
        }
        if (key == name) {
            // A repeated name adds another entry, in received order. The views point into
            // json_text, so the caller must keep that text alive while using them.
            found.push_back(json_text.substr(value_start, value_end - value_start));
        }
        pos = SkipSpace(json_text, value_end);
        // The loop then expects a quote again, so a trailing comma before the closing brace makes
        // the result empty.
        if (pos < json_text.size() && json_text[pos] == ',') {
            pos = SkipSpace(json_text, pos + 1);
            continue;
        }
        // Matches are handed out only once the closing brace is reached; a text that breaks off
        // earlier yields none, even if some were found. What follows the brace is not examined.
        if (pos < json_text.size() && json_text[pos] == '}') {
            return found;
        }
        return {};
    }
    return {};
}

} // namespace f2fpay
