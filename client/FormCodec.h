// application/x-www-form-urlencoded, as the gateway expects it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FormFields.h"

namespace f2fpay {

// Works on the characters of bytes (already in the request charset): A-Z, a-z, 0-9, "*", "-",
// ".", "_" stay; a space becomes "+"; every other character is written as all its bytes, each
// "%XX" (upper-case hex). With charset "gbk" a byte from 0x81 on starts a two-byte character,
// whose second byte is encoded too even when it is an ASCII letter or digit: 丟 (GBK 81 47) is
// "%81%47".
std::string FormEncode(std::string_view bytes, std::string_view charset = "utf-8");

// "+" -> space, "%XX" -> byte. nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> FormDecode(std::string_view text);

// Splits "a=1&b=2" into decoded pairs in order (bytes, not yet converted from the charset).
// nullopt on broken encoding.
std::optional<TFormFields> ParseForm(std::string_view text);

// name1=value1&name2=value2... with names and values form-encoded, in the given order.
std::string EncodeForm(const TFormFields& fields, std::string_view charset = "utf-8");

} // namespace f2fpay
