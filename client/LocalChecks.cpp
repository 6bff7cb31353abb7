#include "LocalChecks.h"

#include <algorithm>
#include <cctype>

#include "Money.h"

namespace f2fpay {
namespace {

constexpr TCents kLeastAmount = 1;              // 0.01
constexpr TCents kGreatestAmount = 10000000000; // 100000000.00
constexpr std::size_t kLongestOrderNumber = 64;
constexpr std::size_t kShortestAuthCode = 16;
constexpr std::size_t kLongestAuthCode = 24;

// The field as the client's messages name it: "total_amount(订单总金额)".
std::string Named(std::string_view field) {
    struct TName {
        std::string_view name;
        std::string_view meaning;
    };
    static constexpr TName kNames[] = {
        {"total_amount", "订单总金额"},        {"refund_amount", "退款金额"},
        {"discountable_amount", "可打折金额"}, {"undiscountable_amount", "不可打折金额"},
        {"out_trade_no", "商户订单号"},        {"auth_code", "支付授权码"},
    };
    const auto* found =
        std::find_if(std::begin(kNames), std::end(kNames), [&](const TName& n) { return n.name == field; });
    return std::string(field) + (found != std::end(kNames) ? "(" + std::string(found->meaning) + ")" : "");
}

std::string Refusal(std::string_view field, std::string_view value, std::string_view what, std::string_view english) {
    return Named(field) + std::string(what) + ": " + std::string(value) + " (" + std::string(english) + ")";
}

bool AllDigits(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::optional<std::string> CheckAmount(std::string_view field, std::string_view value) {
    const std::optional<TCents> cents = ParseAmount(value);
    if (!cents || *cents < kLeastAmount || *cents > kGreatestAmount) {
        return Refusal(field, value, "须为 0.01 至 100000000.00 元、最多两位小数的金额",
                       "an amount in yuan from 0.01 to 100000000.00, at most two decimals");
    }
    return std::nullopt;
}

std::optional<std::string> CheckOrderNumber(std::string_view field, std::string_view value) {
    const bool allowed = std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    });
    if (value.empty() || value.size() > kLongestOrderNumber || !allowed) {
        return Refusal(field, value, "须为 64 个以内的字母、数字或下划线", "up to 64 letters, digits and underscores");
    }
    return std::nullopt;
}

std::optional<std::string> CheckAuthCode(std::string_view field, std::string_view value) {
    if (value.size() < kShortestAuthCode || value.size() > kLongestAuthCode || !AllDigits(value)) {
        return Refusal(field, value, "须为 16 至 24 位数字", "the buyer's payment code: 16 to 24 digits");
    }
    return std::nullopt;
}

std::optional<std::string> CheckParameter(std::string_view name, std::string_view value) {
    if (value.empty()) {
        return std::nullopt;
    }
    if (name == "total_amount" || name == "refund_amount" || name == "discountable_amount" ||
        name == "undiscountable_amount") {
        return CheckAmount(name, value);
    }
    if (name == "out_trade_no") {
        return CheckOrderNumber(name, value);
    }
    if (name == "auth_code") {
        return CheckAuthCode(name, value);
    }
    return std::nullopt;
}

std::optional<std::string> CheckLocally(const TOperation& operation, const TTradeArgs& args) {
    for (const TParam& param : operation.params) {
        if (!param.IsArgument()) {
            continue;
        }
        if (auto refusal = CheckParameter(param.name, ArgumentOf(args, param))) {
            return refusal;
        }
    }
    return std::nullopt;
}

} // namespace f2fpay
