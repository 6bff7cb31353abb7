// Money as whole cents: the decimal texts of requests and answers ("88.88") are parsed into
// cents and written back from them, never through floating point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace f2fpay {

using TCents = std::int64_t;

// The largest amount a trade may carry: 100,000,000.00 yuan.
inline constexpr TCents kMaxCents = 10'000'000'000;

// "0", "12", "12.3", "12.34" -> cents. No sign, no leading zeros ("01"), no exponent, no
// white space, at most two decimals, at most kMaxCents. nullopt otherwise.
std::optional<TCents> ParseAmount(std::string_view text);

// Cents as a text with exactly two decimals: 1234 -> "12.34", 5 -> "0.05".
std::string FormatAmount(TCents cents);

} // namespace f2fpay
