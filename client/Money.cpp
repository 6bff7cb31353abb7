#include "Money.h"

namespace f2fpay {

namespace {
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

std::optional<TCents> ParseAmount(std::string_view text) {
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    if (whole.empty() || whole.size() > 9 || (whole.size() > 1 && whole.front() == '0')) {
        return std::nullopt;
    }
    if (dot != std::string_view::npos && (fraction.empty() || fraction.size() > 2)) {
        return std::nullopt;
    }
    TCents cents = 0;
    for (char c : whole) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        cents = cents * 10 + (c - '0');
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        cents = cents * 10 + (c - '0');
    }
    if (cents > kMaxCents) {
        return std::nullopt;
    }
    return cents;
}

std::string FormatAmount(TCents cents) {
    const bool negative = cents < 0;
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(-(cents + 1)) + 1 : static_cast<std::uint64_t>(cents);
    std::string fraction = std::to_string(magnitude % 100);
    if (fraction.size() < 2) {
        fraction.insert(0, 1, '0');
    }
    return (negative ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

} // namespace f2fpay
