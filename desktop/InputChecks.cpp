#include "InputChecks.h"

#include <algorithm>
#include <cctype>

namespace f2fpay::desk {
namespace {

constexpr long long kMaxCents = 10000000000; // 100000000.00

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

std::optional<long long> AmountCents(const std::string& text) {
    const auto point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string decimals = point == std::string::npos ? std::string() : text.substr(point + 1);
    if (!AllDigits(whole) || whole.size() > 9 || decimals.size() > 2 ||
        (point != std::string::npos && !AllDigits(decimals)))
        return std::nullopt;
    long long cents = std::stoll(whole) * 100;
    if (!decimals.empty())
        cents += std::stoll(decimals) * (decimals.size() == 1 ? 10 : 1);
    if (cents < 1 || cents > kMaxCents)
        return std::nullopt;
    return cents;
}

std::string FormatCents(long long cents) {
    const long long fen = cents % 100;
    return std::to_string(cents / 100) + (fen < 10 ? ".0" : ".") + std::to_string(fen);
}

std::optional<QString> CheckAmount(const QString& field, const std::string& text) {
    if (text.empty() || AmountCents(text))
        return std::nullopt;
    return field + QStringLiteral("须为 0.01 至 100000000.00 的金额，最多两位小数");
}

std::optional<QString> CheckOrderNumber(const QString& field, const std::string& text) {
    const bool fits = text.size() <= 64 && std::all_of(text.begin(), text.end(),
                                                       [](unsigned char c) { return std::isalnum(c) || c == '_'; });
    if (fits)
        return std::nullopt;
    return field + QStringLiteral("只能是字母、数字和下划线，最多 64 个");
}

std::optional<QString> CheckAuthCode(const QString& field, const std::string& text) {
    if (text.empty() || (AllDigits(text) && text.size() >= 16 && text.size() <= 24))
        return std::nullopt;
    return field + QStringLiteral("须为付款码上的 16 至 24 位数字");
}

} // namespace f2fpay::desk
