// Small text helpers shared by the client, the profiles, the CLI and the sandbox: trimming,
// ASCII lower case and hexadecimal digits. Internal: not installed.
#pragma once

#include <string>
#include <string_view>

namespace f2fpay {

// Spaces, tabs and line ends: what a line of text is trimmed of.
inline constexpr std::string_view kLineSpaces = " \t\r\n";
// Spaces and tabs only: the optional white space around an HTTP header's value and its parts.
inline constexpr std::string_view kHeaderSpaces = " \t";

// text without the characters of spaces at its start and end; a view into text.
inline std::string_view Trim(std::string_view text, std::string_view spaces = kLineSpaces) {
    const std::size_t first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

// text with A-Z as a-z and every other byte as it is, whatever the locale (names of charsets,
// hosts, media types).
inline std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
    }
    return lower;
}

enum class THexCase { Lower, Upper };

// Appends the two hexadecimal digits of byte, high digit first.
inline void AppendHex(std::string& out, unsigned char byte, THexCase letters = THexCase::Lower) {
    const char* digits = letters == THexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// bytes as lower-case hexadecimal, two digits a byte (digests, random tokens).
inline std::string HexEncode(std::string_view bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        AppendHex(hex, static_cast<unsigned char>(byte));
    }
    return hex;
}

} // namespace f2fpay
