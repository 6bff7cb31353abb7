#include "TradeStore.h"

#include <ctime>
#include <functional>

#include <openssl/rand.h>

namespace f2fpay::sandbox {

namespace {

// The gateway stamps its times in Beijing time, UTC+8, whatever the merchant's zone.
std::tm BeijingTime(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count() + 8 * 3600;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    return parts;
}

std::string Format(const std::tm& parts, const char* format) {
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, length);
}

std::uint64_t RandomNumber() {
    std::uint64_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
        throw std::runtime_error("no random numbers");
    }
    return value;
}

std::string Digits(std::uint64_t value, std::size_t count) {
    std::string digits(count, '0');
    for (std::size_t i = count; i-- > 0; value /= 10) {
        digits[i] = static_cast<char>('0' + value % 10);
    }
    return digits;
}

} // namespace

const char* StatusName(TradeStatus status) {
    switch (status) {
    case TradeStatus::WaitBuyerPay:
        return "WAIT_BUYER_PAY";
    case TradeStatus::TradeSuccess:
        return "TRADE_SUCCESS";
    case TradeStatus::TradeClosed:
        return "TRADE_CLOSED";
    }
    return "";
}

TradeStore::TradeStore(std::string site, Clock clock)
    : site_(std::move(site)), clock_(std::move(clock)), sequence_(RandomNumber() % 1'000'000'000'000'000ULL) {}

std::string TradeStore::Now() const {
    return Format(BeijingTime(clock_()), "%Y-%m-%d %H:%M:%S");
}

std::string TradeStore::NewTradeNo() {
    // Like the gateway's: the date, then digits; 28 in all.
    ++sequence_;
    return Format(BeijingTime(clock_()), "%Y%m%d") + "2200" + Digits(sequence_, 16);
}

std::string TradeStore::NewToken() {
    static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("no random numbers");
    }
    std::string token;
    for (unsigned char byte : bytes) {
        token += kAlphabet[byte % 36];
    }
    return token;
}

Trade* TradeStore::Find(const std::string& app_id, const std::string& out_trade_no, const std::string& trade_no) {
    std::string key = trade_no;
    if (key.empty()) {
        const auto found = by_order_.find({app_id, out_trade_no});
        if (found == by_order_.end()) {
            return nullptr;
        }
        key = found->second;
    }
    const auto trade = trades_.find(key);
    if (trade == trades_.end() || trade->second.app_id != app_id ||
        (!out_trade_no.empty() && trade->second.out_trade_no != out_trade_no)) {
        return nullptr;
    }
    return &trade->second;
}

Trade& TradeStore::AddTrade(Trade trade) {
    trade.trade_no = NewTradeNo();
    trade.gmt_create = Now();
    by_order_[{trade.app_id, trade.out_trade_no}] = trade.trade_no;
    const std::string trade_no = trade.trade_no;
    return trades_.emplace(trade_no, std::move(trade)).first->second;
}

void TradeStore::MarkPaid(Trade& trade) {
    trade.status = TradeStatus::TradeSuccess;
    trade.needs_confirmation = false;
    trade.gmt_payment = Now();
}

std::optional<Trade> TradeStore::Scan(const std::string& token) {
    std::lock_guard lock(mutex_);
    const auto order = pending_.find(token);
    if (order == pending_.end()) {
        return std::nullopt;
    }
    const PendingOrder& pending = order->second;
    if (Trade* existing = Find(pending.app_id, pending.out_trade_no, {})) {
        return *existing;
    }
    Trade trade;
    static_cast<Order&>(trade) = pending;
    trade.qr_token = token;
    trade.buyer_logon_id = "159****5620";
    trade.buyer_user_id = "2088" + Digits(std::hash<std::string>{}(token), 12);
    return AddTrade(std::move(trade));
}

BuyerResult TradeStore::PayByQr(const std::string& token) {
    std::lock_guard lock(mutex_);
    const auto order = pending_.find(token);
    Trade* trade = order == pending_.end() ? nullptr : Find(order->second.app_id, order->second.out_trade_no, {});
    if (trade == nullptr) {
        return BuyerResult::NotFound;
    }
    if (trade->status != TradeStatus::WaitBuyerPay) {
        return BuyerResult::NotWaiting;
    }
    MarkPaid(*trade);
    return BuyerResult::Done;
}

BuyerResult TradeStore::Confirm(const std::string& trade_no) {
    std::lock_guard lock(mutex_);
    const auto trade = trades_.find(trade_no);
    if (trade == trades_.end()) {
        return BuyerResult::NotFound;
    }
    if (trade->second.status != TradeStatus::WaitBuyerPay || !trade->second.needs_confirmation) {
        return BuyerResult::NotWaiting;
    }
    MarkPaid(trade->second);
    return BuyerResult::Done;
}

std::vector<Trade> TradeStore::Trades() const {
    std::lock_guard lock(mutex_);
    std::vector<Trade> copies;
    copies.reserve(trades_.size());
    for (const auto& [trade_no, trade] : trades_) {
        copies.push_back(trade);
    }
    return copies;
}

std::vector<std::string> TradeStore::PendingTokens() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> tokens;
    for (const auto& [key, token] : pending_by_order_) {
        if (by_order_.find(key) == by_order_.end()) {
            tokens.push_back(token);
        }
    }
    return tokens;
}

} // namespace f2fpay::sandbox
