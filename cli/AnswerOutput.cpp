#include "AnswerOutput.h"

#include <cctype>
#include <optional>
#include <stdexcept>
#include <vector>

#include "AnswerReader.h"

namespace f2fpay::cli {
namespace {

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kKey = "\x1b[36m";  // cyan
constexpr const char* kGood = "\x1b[32m"; // green
constexpr const char* kWait = "\x1b[33m"; // yellow
constexpr const char* kBad = "\x1b[31m";  // red
constexpr const char* kFaint = "\x1b[2m"; // the shortened sign

constexpr std::size_t kSignKept = 12; // characters of the sign shown at each end

enum class ETokenKind { Punct, String, Literal };
// Views into the answer's text, valid only as long as that text is.
struct TToken {
    ETokenKind kind;
    std::string_view text; // a string with its quotes and escapes, as in the answer
};

// The answer's tokens; nullopt when it is not made of JSON tokens.
std::optional<std::vector<TToken>> Tokens(std::string_view text) {
    std::vector<TToken> tokens;
    std::size_t i = 0;
    int depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',') {
            // Deeper than any JSON read from outside: not indented (the indentation would grow
            // with the square of the depth).
            depth += c == '{' || c == '[' ? 1 : c == '}' || c == ']' ? -1 : 0;
            if (depth > kMaxJsonDepth) {
                return std::nullopt;
            }
            tokens.push_back({ETokenKind::Punct, text.substr(i, 1)});
            ++i;
        } else if (c == '"') {
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != '"') {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the string: in "a\"b" the scan goes from index 1 to 2, 4 and 5, the closing
                // quote.
                end += text[end] == '\\' ? 2 : 1;
            }
            // A backslash at the very end moves the index one past the size, hence >= and not ==.
            if (end >= text.size()) {
                return std::nullopt;
            }
            tokens.push_back({ETokenKind::String, text.substr(i, end + 1 - i)});
            i = end + 1;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') {
            // Numbers, true, false and null are taken as one run of characters; whether the run is
            // a valid JSON literal is not checked.
            std::size_t end = i;
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                         text[end] == '+' || text[end] == '.')) {
                ++end;
            }
            tokens.push_back({ETokenKind::Literal, text.substr(i, end - i)});
            i = end;
        } else {
            return std::nullopt;
        }
    }
    if (tokens.empty() || (tokens.front().text != "{" && tokens.front().text != "[")) {
        return std::nullopt;
    }
    return tokens;
}

// Needs both quotes, which Tokens ensures for its String tokens; a shorter text would make size()
// - 2 wrap. Escapes stay undecoded.
std::string_view Unquoted(std::string_view string_token) {
    return string_token.substr(1, string_token.size() - 2);
}

// The colour of a member's value, by the member's name and the value; nullptr: none.
const char* ValueColor(std::string_view key, std::string_view value) {
    if (key == "code") {
        return value == "10000" ? kGood : kBad;
    }
    if (key == "sub_code" || key == "sub_msg") {
        return kBad;
    }
    if (key.ends_with("_status")) {
        if (value == "TRADE_SUCCESS" || value == "TRADE_FINISHED" || value == "REFUND_SUCCESS") {
            return kGood;
        }
        // WAIT_BUYER_PAY is yellow; any status not named above, such as TRADE_CLOSED, is red.
        return value.starts_with("WAIT") ? kWait : kBad;
    }
    return nullptr;
}

} // namespace

TOutputStyle ChooseStyle(bool json, bool pretty, std::string_view color, bool out_is_terminal, bool no_color) {
    TOutputStyle style;
    style.pretty = !json && (pretty || out_is_terminal);
    // ColorWanted is reached only for the pretty form, so an unknown colour word throws only then.
    style.color = style.pretty && ColorWanted(color, out_is_terminal, no_color);
    return style;
}

bool ColorWanted(std::string_view color, bool out_is_terminal, bool no_color) {
    if (color != "auto" && color != "always" && color != "never") {
        throw std::invalid_argument("--color is auto, always or never");
    }
    return color == "always" || (color == "auto" && out_is_terminal && !no_color);
}

std::string FormatAnswer(std::string_view answer, const TOutputStyle& style) {
    if (!style.pretty) {
        return std::string(answer);
    }
    const auto tokens = Tokens(answer);
    if (!tokens) {
        return std::string(answer);
    }
    auto paint = [&](const char* color, std::string_view text) {
        return style.color && color ? std::string(color) + std::string(text) + kReset : std::string(text);
    };
    std::string out;
    int depth = 0;
    // Indents by the depth at the time of the call, so depth is changed before it: raised after an
    // opening bracket, lowered ahead of a closing one.
    auto new_line = [&] { out += '\n' + std::string(static_cast<std::size_t>(depth) * 2, ' '); };
    std::string_view key; // the member whose value comes next
    for (std::size_t i = 0; i < tokens->size(); ++i) {
        const TToken& token = (*tokens)[i];
        // A string token keeps its quotes, so the string ":" cannot be mistaken for the colon.
        const bool is_key = token.kind == ETokenKind::String && i + 1 < tokens->size() && (*tokens)[i + 1].text == ":";
        if (token.kind == ETokenKind::Punct) {
            const char c = token.text[0];
            if (c == '{' || c == '[') {
                const char close = c == '{' ? '}' : ']';
                out += c;
                if (i + 1 < tokens->size() && (*tokens)[i + 1].text[0] == close) {
                    out += close; // an empty object or array stays on its line
                    ++i;
                } else {
                    ++depth;
                    new_line();
                }
            } else if (c == '}' || c == ']') {
                --depth;
                new_line();
                out += c;
            } else if (c == ',') {
                out += ',';
                new_line();
            } else {
                out += ": ";
            }
            continue;
        }
        if (is_key) {
            key = Unquoted(token.text);
            out += paint(kKey, token.text);
            continue;
        }
        std::string_view value = token.kind == ETokenKind::String ? Unquoted(token.text) : token.text;
        // Only the outermost object's sign is shortened, and only above 36 characters: one of 344
        // prints its first 12, its last 12 and "(344 characters)".
        if (key == "sign" && depth == 1 && token.kind == ETokenKind::String && value.size() > 3 * kSignKept) {
            out += '"' + std::string(value.substr(0, kSignKept)) + "…" +
                   std::string(value.substr(value.size() - kSignKept)) + '"' +
                   paint(kFaint, " (" + std::to_string(value.size()) + " characters)");
        } else {
            out += paint(ValueColor(key, value), token.text);
        }
        // The name serves one value only: in "code":["10000","x"] the first element is coloured
        // and the second is not.
        key = {};
    }
    return out;
}

void PrintFailedAnswer(const std::string& shown, bool accepted, bool verbose, std::ostream& out, std::ostream& err) {
    if (accepted) {
        out << shown << '\n';
    } else if (verbose) {
        err << "unverified answer (not the gateway's word): " << shown << '\n';
    }
}

} // namespace f2fpay::cli
