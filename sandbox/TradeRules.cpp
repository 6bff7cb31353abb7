#include "TradeRules.h"

#include <algorithm>
#include <map>

#include "AnswerReader.h"
#include "BizFields.h"
#include "TradeStore.h"

namespace f2fpay::sandbox {

namespace {

// Digits with at most one "." and two decimals after it: an amount, whatever its size.
bool WrittenAsAmount(const std::string& text) {
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string decimals = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    auto digits = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return !whole.empty() && digits(whole) && digits(decimals) && decimals.size() <= 2 &&
           (dot == std::string::npos || !decimals.empty());
}

// The request's text of name when it is a valid one, else "".
std::string ValidText(const TJson& biz, const std::string& name) {
    try {
        return BizText(biz, name);
    } catch (const TBusinessError&) {
        return {};
    }
}

std::optional<TTimePoint> Paid(const TTrade& trade) {
    return trade.gmt_payment.empty() ? std::nullopt : ReadTimestamp(trade.gmt_payment);
}

} // namespace

TJson FailureNode(const TGatewayError& error, TEcho echo, const TJson& biz) {
    TJson node = ErrorNode(error);
    if (echo == TEcho::None || error.code != "40004") {
        return node;
    }
    std::map<std::string, std::string> echoed;
    if (const std::string out_trade_no = ValidText(biz, "out_trade_no"); !out_trade_no.empty()) {
        echoed["out_trade_no"] = out_trade_no;
    }
    if (echo == TEcho::Refund) {
        echoed["refund_fee"] = "0.00";
        echoed["send_back_fee"] = "0.00";
    } else {
        for (const char* amount : {"buyer_pay_amount", "invoice_amount", "point_amount", "receipt_amount"}) {
            echoed[amount] = "0.00";
        }
    }
    for (const auto& [name, value] : echoed) {
        node[name] = value;
    }
    return node;
}

TCents LimitedAmount(const TJson& biz, const std::string& name) {
    const std::string text = RequiredText(biz, name);
    const std::optional<TCents> cents = ParseAmount(text);
    if (cents && *cents > 0) {
        return *cents;
    }
    if (cents || WrittenAsAmount(text)) {
        FailBusiness("ACQ.TOTAL_FEE_EXCEED", "订单金额超过限额");
    }
    FailInvalid(name);
}

bool RefundPeriodOver(const TTrade& trade, TTimePoint now, std::chrono::seconds period) {
    const std::optional<TTimePoint> paid = Paid(trade);
    return trade.status == TTradeStatus::TradeSuccess && paid && now >= *paid + period;
}

bool CancelledOnTheDay(const TTrade& trade, TTimePoint now) {
    const std::optional<TTimePoint> made = ReadTimestamp(trade.gmt_create);
    if (!made) {
        return true;
    }
    auto day = [](TTimePoint when) { return std::chrono::floor<std::chrono::days>(when + kTimestampOffset); };
    return day(*made) == day(now);
}

std::string StoreName(const std::string& store_id) {
    return "沙箱门店" + store_id;
}

} // namespace f2fpay::sandbox
