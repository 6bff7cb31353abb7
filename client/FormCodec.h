// application/x-www-form-urlencoded, as the gateway expects it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace f2fpay {

// A-Z, a-z, 0-9, "*", "-", ".", "_" stay; a space becomes "+"; every other byte "%XX"
// (upper-case hex). The input is bytes already in the request charset.
std::string FormEncode(std::string_view bytes);

// "+" -> space, "%XX" -> byte. nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> FormDecode(std::string_view text);

using FormFields = std::vector<std::pair<std::string, std::string>>;
// Splits "a=1&b=2" into decoded pairs in order (bytes, not yet converted from the charset).
// nullopt on broken encoding.
std::optional<FormFields> ParseForm(std::string_view text);

// name1=value1&name2=value2... with names and values form-encoded, in the given order.
std::string EncodeForm(const FormFields& fields);

} // namespace f2fpay
