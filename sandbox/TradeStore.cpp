#include "TradeStore.h"

#include "BizFields.h"
#include "SandboxDb.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <iostream>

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

const char* StatusName(TTradeStatus status) {
    switch (status) {
    case TTradeStatus::WaitBuyerPay:
        return "WAIT_BUYER_PAY";
    case TTradeStatus::TradeSuccess:
        return "TRADE_SUCCESS";
    case TTradeStatus::TradeClosed:
        return "TRADE_CLOSED";
    }
    return "";
}

TTradeStore::TTradeStore(std::string site, TClock clock, TSandboxDb* db)
    : site_(std::move(site)), clock_(std::move(clock)), db_(db), sequence_(RandomNumber() % 1'000'000'000'000'000ULL) {
    if (db_ != nullptr) {
        Load();
    }
}

void TTradeStore::Load() {
    TStoredTrades stored = db_->LoadTrades();
    for (auto& [token, order] : stored.pending) {
        pending_by_order_[{order.app_id, order.out_trade_no}] = token;
        pending_[token] = std::move(order);
    }
    for (TTrade& trade : stored.trades) {
        // Numbering goes on after the highest number kept, so that later trades sort after it.
        const std::string& no = trade.trade_no;
        if (no.size() >= 16 && std::all_of(no.end() - 16, no.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            sequence_ = std::max<std::uint64_t>(sequence_, std::stoull(no.substr(no.size() - 16)));
        }
        by_order_[{trade.app_id, trade.out_trade_no}] = trade.trade_no;
        const std::string trade_no = trade.trade_no;
        trades_.emplace(trade_no, std::move(trade));
    }
    // An order counts once, whether it is a trade, a precreated order, or a scanned one (both).
    for (const auto& [key, trade_no] : by_order_) {
        ++orders_per_app_[key.first];
    }
    for (const auto& [key, token] : pending_by_order_) {
        if (by_order_.count(key) == 0) {
            ++orders_per_app_[key.first];
        }
    }
}

std::optional<TTrade> TTradeStore::Before(const TTrade* trade) const {
    if (db_ == nullptr || trade == nullptr) {
        return std::nullopt;
    }
    return *trade;
}

void TTradeStore::Keep(TTrade& trade, std::optional<TTrade> before, const TRefundRecord* added) {
    if (db_ == nullptr) {
        return;
    }
    try {
        db_->SaveTrade(trade, added);
    } catch (const std::exception& failure) {
        std::cerr << "f2fpay-sandbox: " << failure.what() << '\n';
        if (before) {
            trade = std::move(*before);
        } else {
            const std::pair key{trade.app_id, trade.out_trade_no};
            by_order_.erase(key);
            if (pending_by_order_.count(key) == 0) {
                --orders_per_app_[key.first];
            }
            trades_.erase(std::string(trade.trade_no));
        }
        throw TBusinessError{ServiceUnavailable()};
    }
}

void TTradeStore::KeepPending(const std::string& token, std::optional<TPendingOrder> before) {
    if (db_ == nullptr) {
        return;
    }
    try {
        db_->SavePending(token, pending_.at(token));
    } catch (const std::exception& failure) {
        std::cerr << "f2fpay-sandbox: " << failure.what() << '\n';
        if (before) {
            pending_[token] = std::move(*before);
        } else {
            const TPendingOrder& order = pending_.at(token);
            const std::pair key{order.app_id, order.out_trade_no};
            pending_by_order_.erase(key);
            --orders_per_app_[key.first];
            pending_.erase(token);
        }
        throw TBusinessError{ServiceUnavailable()};
    }
}

bool ConfirmsOnPage(const TTrade& trade) {
    return trade.status == TTradeStatus::WaitBuyerPay &&
           (trade.confirmation == TConfirmation::OnPage || trade.confirmation == TConfirmation::ByItself);
}

std::string TTradeStore::Stamp(TTimePoint when) {
    return Format(BeijingTime(when), "%Y-%m-%d %H:%M:%S");
}

std::string TTradeStore::NewTradeNo() {
    // Like the gateway's: the date, then digits; 28 in all.
    ++sequence_;
    return Format(BeijingTime(clock_()), "%Y%m%d") + "2200" + Digits(sequence_, 16);
}

std::string TTradeStore::NewToken() {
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

TTrade* TTradeStore::Find(const std::string& app_id, const std::string& out_trade_no, const std::string& trade_no) {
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
    SettleAndKeep(trade->second);
    return &trade->second;
}

TTrade& TTradeStore::AddTrade(TTrade trade) {
    trade.trade_no = NewTradeNo();
    trade.gmt_create = Now();
    by_order_[{trade.app_id, trade.out_trade_no}] = trade.trade_no;
    const std::string trade_no = trade.trade_no;
    return trades_.emplace(trade_no, std::move(trade)).first->second;
}

bool TTradeStore::Settle(TTrade& trade) const {
    if (trade.status != TTradeStatus::WaitBuyerPay) {
        return false;
    }
    const TTimePoint now = clock_();
    const bool expired = trade.expires_at && *trade.expires_at <= now;
    if (trade.confirms_at && *trade.confirms_at <= now && (!expired || *trade.confirms_at < *trade.expires_at)) {
        MarkPaid(trade, *trade.confirms_at);
        return true;
    }
    if (expired) {
        trade.status = TTradeStatus::TradeClosed;
        trade.confirmation = TConfirmation::None;
        trade.confirms_at.reset();
        trade.expired = true;
        return true;
    }
    return false;
}

void TTradeStore::SettleAndKeep(TTrade& trade) {
    if (trade.status != TTradeStatus::WaitBuyerPay) {
        return;
    }
    std::optional<TTrade> before = Before(&trade);
    const std::optional<TTimePoint> confirms_at = trade.confirms_at;
    if (!Settle(trade)) {
        return;
    }
    Keep(trade, std::move(before));
    if (trade.status == TTradeStatus::TradeSuccess) {
        Changed(TTradeEvent::Paid, trade, *confirms_at);
    } else {
        Changed(TTradeEvent::Closed, trade, *trade.expires_at);
    }
}

void TTradeStore::MarkPaid(TTrade& trade, TTimePoint when) const {
    trade.status = TTradeStatus::TradeSuccess;
    trade.confirmation = TConfirmation::None;
    trade.confirms_at.reset();
    trade.gmt_payment = Stamp(when);
}

TScanResult TTradeStore::Scan(const std::string& token) {
    std::lock_guard lock(mutex_);
    const auto order = pending_.find(token);
    if (order == pending_.end()) {
        return {};
    }
    const TPendingOrder& pending = order->second;
    if (TTrade* existing = Find(pending.app_id, pending.out_trade_no, {})) {
        return {TBuyerResult::Done, *existing};
    }
    const TTimePoint now = clock_();
    if (pending.expires_at <= now) {
        return {TBuyerResult::Expired, {}};
    }
    TTrade trade;
    static_cast<TOrder&>(trade) = pending;
    trade.qr_token = token;
    trade.buyer_logon_id = "159****5620";
    trade.buyer_user_id = "2088" + Digits(std::hash<std::string>{}(token), 12);
    trade.expires_at = pending.after_scan ? pending.after_scan->ExpiryFrom(now) : pending.expires_at;
    TTrade& added = AddTrade(std::move(trade));
    Keep(added, std::nullopt);
    return {TBuyerResult::Done, added};
}

TBuyerResult TTradeStore::PayByQr(const std::string& token) {
    std::lock_guard lock(mutex_);
    const auto order = pending_.find(token);
    if (order == pending_.end()) {
        return TBuyerResult::NotFound;
    }
    TTrade* trade = Find(order->second.app_id, order->second.out_trade_no, {});
    if (trade == nullptr) {
        // The page is opened (scanned) before it is paid; a code past its time never gets that far.
        return order->second.expires_at <= clock_() ? TBuyerResult::Expired : TBuyerResult::NotFound;
    }
    if (trade->expired) {
        return TBuyerResult::Expired;
    }
    if (trade->status != TTradeStatus::WaitBuyerPay) {
        return TBuyerResult::NotWaiting;
    }
    std::optional<TTrade> before = Before(trade);
    const TTimePoint now = clock_();
    MarkPaid(*trade, now);
    Keep(*trade, std::move(before));
    Changed(TTradeEvent::Paid, *trade, now);
    return TBuyerResult::Done;
}

TBuyerResult TTradeStore::Confirm(const std::string& trade_no) {
    std::lock_guard lock(mutex_);
    const auto found = trades_.find(trade_no);
    if (found == trades_.end()) {
        return TBuyerResult::NotFound;
    }
    TTrade& trade = found->second;
    SettleAndKeep(trade);
    if (trade.expired) {
        return TBuyerResult::Expired;
    }
    if (!ConfirmsOnPage(trade)) {
        return TBuyerResult::NotWaiting;
    }
    std::optional<TTrade> before = Before(&trade);
    const TTimePoint now = clock_();
    MarkPaid(trade, now);
    Keep(trade, std::move(before));
    Changed(TTradeEvent::Paid, trade, now);
    return TBuyerResult::Done;
}

TTradePage TTradeStore::Trades(std::size_t first, std::size_t count) {
    std::lock_guard lock(mutex_);
    TTradePage page;
    page.total = trades_.size();
    // Trade numbers begin with the date and grow: the newest is the last.
    std::size_t index = 0;
    for (auto it = trades_.rbegin(); it != trades_.rend() && page.trades.size() < count; ++it, ++index) {
        if (index >= first) {
            SettleAndKeep(it->second);
            page.trades.push_back(it->second);
        }
    }
    return page;
}

void TTradeStore::SettleAll() {
    std::lock_guard lock(mutex_);
    for (auto& [trade_no, trade] : trades_) {
        try {
            SettleAndKeep(trade);
        } catch (const TBusinessError&) {
            // Not written (and said so on standard error): the trade stays as it was, to be
            // settled again next time.
        }
    }
}

std::vector<std::string> TTradeStore::PendingTokens(std::size_t count) const {
    std::lock_guard lock(mutex_);
    const TTimePoint now = clock_();
    std::vector<std::string> tokens;
    for (const auto& [key, token] : pending_by_order_) {
        if (tokens.size() == count) {
            break;
        }
        if (by_order_.find(key) == by_order_.end() && now < pending_.at(token).expires_at) {
            tokens.push_back(token);
        }
    }
    return tokens;
}

void TTradeStore::ReserveOrder(const std::string& app_id) {
    std::size_t& orders = orders_per_app_[app_id];
    if (orders >= kMaxOrdersPerApp) {
        FailBusiness("ACQ.SANDBOX_LIMIT_REACHED",
                     "沙箱中每个应用最多保存" + std::to_string(kMaxOrdersPerApp) +
                         "笔订单，已达上限；删除 sandbox.sqlite 或以 --memory 重启沙箱后重新开始");
    }
    ++orders;
}

} // namespace f2fpay::sandbox
