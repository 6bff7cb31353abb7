// The sandbox's trades, safe under concurrent requests: the seven trade methods of the gateway
// and the buyer's actions on the web pages. The trades live in memory; with a TSandboxDb, every
// change is written through to it before the request is answered, and a new store starts from
// what it holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Amount.h"
#include "Clock.h"
#include "Protocol.h"
#include "SandboxTime.h"

namespace f2fpay::sandbox {

// Payment codes (auth_code) that make the sandbox answer as the gateway does in its rarer cases.
// Every other code of 16 to 24 digits beginning with 25 to 30 pays at once.
inline constexpr const char* kAuthCodeNeedsConfirmation = "280000000000000010"; // 10003, confirmed on the page
inline constexpr const char* kAuthCodeBalanceShort = "280000000000000020";      // ACQ.BUYER_BALANCE_NOT_ENOUGH
inline constexpr const char* kAuthCodeGatewayFault = "280000000000000030";      // 20000
inline constexpr const char* kAuthCodeConfirmsItself = "280000000000000040";    // 10003, paid after a delay
inline constexpr const char* kAuthCodeNeverConfirms = "280000000000000050";     // 10003, waits for good

// How long after the payment the buyer of kAuthCodeConfirmsItself confirms, in sandbox time.
inline constexpr std::chrono::seconds kSelfConfirmDelay{10};
// Without timeout_express, a barcode payment that waits for the buyer closes after this, as at
// the gateway.
inline constexpr std::chrono::minutes kDefaultPayTimeout{3};
// Without qr_code_timeout_express, a precreated order's code is good for this long, as at the
// gateway; scanned, its trade closes then too unless timeout_express says otherwise.
inline constexpr std::chrono::hours kDefaultQrTimeout{2};

enum class TTradeStatus { WaitBuyerPay, TradeSuccess, TradeClosed };
const char* StatusName(TTradeStatus status);

struct TRefundRecord {
    std::string out_request_no; // empty for the refund of a cancel
    TCents amount = 0;
    std::string refund_reason;
    std::string gmt_refund_pay;
    TJson royalties; // refund_royalty_parameters as received, or null
};

// What the merchant's request says about an order.
struct TOrder {
    std::string app_id;
    std::string out_trade_no;
    TCents total = 0;
    std::string subject;
    std::string body;
    std::string store_id;
    std::string terminal_id;
    std::string operator_id;
};

// A precreated order whose QR code nobody has scanned yet: not a trade at the gateway yet.
struct TPendingOrder : TOrder {
    TTimePoint expires_at; // the code cannot be scanned or paid from then on
    // timeout_express without qr_code_timeout_express: the trade closes this long after the scan.
    std::optional<TTimeout> after_scan;
};

// How a barcode payment that waits for the buyer ends on the buyer's side.
enum class TConfirmation {
    None,     // nothing to confirm: paid at once, or a QR order
    OnPage,   // the buyer presses 确认付款 on the sandbox's page
    ByItself, // the buyer confirms kSelfConfirmDelay after the payment (or earlier on the page)
    Never,    // the buyer never confirms: the trade waits until cancelled, closed or expired
};

struct TTrade : TOrder {
    std::string trade_no;
    std::string trans_currency;
    std::string settle_currency;
    TTradeStatus status = TTradeStatus::WaitBuyerPay;
    TConfirmation confirmation = TConfirmation::None; // while the buyer has not confirmed on the phone
    std::optional<TTimePoint> confirms_at;            // for TConfirmation::ByItself
    std::optional<TTimePoint> expires_at;             // an unpaid trade closes then
    bool expired = false;                             // closed because its time ran out
    std::string qr_token;                             // set for precreated orders
    std::string buyer_logon_id;
    std::string buyer_user_id;
    std::string gmt_create;
    std::string gmt_payment; // empty until paid
    TCents refunded = 0;
    std::vector<TRefundRecord> refunds;
};

// Whether the buyer can confirm the trade on the sandbox's page.
bool ConfirmsOnPage(const TTrade& trade);

// What the sandbox keeps is bounded: orders per application (trades and precreated orders
// together), refunds per trade and the royalties of one refund. Past a bound a request is
// answered ACQ.SANDBOX_LIMIT_REACHED.
inline constexpr std::size_t kMaxOrdersPerApp = 10000;
inline constexpr std::size_t kMaxRefundsPerTrade = 50;
inline constexpr std::size_t kMaxRoyaltiesPerRefund = 20;

// One page of the trades, newest first, and how many there are in all.
struct TTradePage {
    std::vector<TTrade> trades;
    std::size_t total = 0;
};

enum class TBuyerResult { Done, NotFound, NotWaiting, Expired };

// A change of a trade's state, as the asynchronous notifications tell it.
enum class TTradeEvent {
    Paid,      // TRADE_SUCCESS: by barcode, by the buyer on a page, or the buyer's own confirmation
    Closed,    // an unpaid trade closed (alipay.trade.close, or its time ran out)
    Cancelled, // alipay.trade.cancel: closed, and refunded in full when it was paid
    Refunded,  // alipay.trade.refund: in part (still TRADE_SUCCESS) or the rest (TRADE_CLOSED)
};
struct TTradeChange {
    TTradeEvent event;
    const TTrade& trade;                   // as it is after the change
    TTimePoint when;                       // when it happened, in sandbox time
    const TRefundRecord* refund = nullptr; // the refund of Refunded, and of Cancelled when it was paid
};
// Called under the store's lock: it must be quick and must not call the store.
using TTradeObserver = std::function<void(const TTradeChange&)>;

struct TScanResult {
    TBuyerResult result = TBuyerResult::NotFound; // Done, NotFound or Expired
    TTrade trade;                                 // the trade when Done
};

class TSandboxDb;

// Called under the store's lock when a pay or precreate request makes its order (the trade, or
// the precreated order nobody has scanned yet), before the order's first change is observed.
// It must be quick and must not call the store.
using TOrderMade = std::function<void(const TOrder& order)>;

class TTradeStore {
public:
    // site: "https://127.0.0.1:PORT", the start of the QR codes' addresses. Every time the store
    // stamps or compares (answers, expiry, the buyers' confirmations) comes from clock. With db
    // (which must outlive the store), the store starts with the trades it holds and writes every
    // change through to it; a change whose write fails is undone and its request answered with
    // the gateway's own failure (20000).
    explicit TTradeStore(std::string site, TClock clock = SystemClock(), TSandboxDb* db = nullptr);

    // The trade methods: the answer node (code "10000" or a failure) of one request of app_id
    // with its biz_content object.
    TJson Pay(const std::string& app_id, const TJson& biz) { return Pay(app_id, biz, {}); }
    TJson Precreate(const std::string& app_id, const TJson& biz) { return Precreate(app_id, biz, {}); }
    // The same, telling made when the request makes its order (not when it fails, nor when it
    // goes on with an order made before).
    TJson Pay(const std::string& app_id, const TJson& biz, const TOrderMade& made);
    TJson Precreate(const std::string& app_id, const TJson& biz, const TOrderMade& made);
    TJson Query(const std::string& app_id, const TJson& biz);
    TJson Refund(const std::string& app_id, const TJson& biz);
    TJson RefundQuery(const std::string& app_id, const TJson& biz);
    TJson Cancel(const std::string& app_id, const TJson& biz);
    TJson Close(const std::string& app_id, const TJson& biz);

    // The buyer opens the page of a QR code: the order becomes a trade (once), unless the code's
    // time has run out. Done comes with a copy of that trade.
    TScanResult Scan(const std::string& token);
    // The buyer pays a scanned order on its page.
    TBuyerResult PayByQr(const std::string& token);
    // The buyer confirms on the phone a barcode payment that waits for it.
    TBuyerResult Confirm(const std::string& trade_no);

    // Copies of at most count trades, newest first, from the first-th newest on (0: the newest).
    TTradePage Trades(std::size_t first, std::size_t count);
    // The tokens of at most count precreated orders whose code nobody has scanned yet.
    std::vector<std::string> PendingTokens(std::size_t count) const;

    // Carries out what the time has brought about for every waiting trade (closes, confirmations).
    void SettleAll();
    // How long after its payment a trade can be refunded (sandbox time); then queries answer it
    // TRADE_FINISHED and refunds are refused. Set it before requests are served.
    void SetRefundPeriod(std::chrono::seconds period) { refund_period_ = period; }
    // observer hears of every change of a trade's state. Set it before requests are served.
    void Observe(TTradeObserver observer) { observer_ = std::move(observer); }

private:
    void Changed(TTradeEvent event, const TTrade& trade, TTimePoint when, const TRefundRecord* refund = nullptr) const {
        if (observer_) {
            observer_(TTradeChange{event, trade, when, refund});
        }
    }
    TTrade* Find(const std::string& app_id, const std::string& out_trade_no, const std::string& trade_no);
    TTrade* FindRequested(const std::string& app_id, const TJson& biz);
    TTrade& AddTrade(TTrade trade);
    // Counts a new order of app_id; refuses it when the application has kMaxOrdersPerApp.
    void ReserveOrder(const std::string& app_id);
    // Carries out what the time has brought about for a waiting trade: the buyer's own
    // confirmation, or the close at its expiry, whichever came first; true when it changed the trade.
    bool Settle(TTrade& trade) const;
    // Settle, written through.
    void SettleAndKeep(TTrade& trade);
    // What a change of trade goes back to when its write fails: a copy of it, or nullopt for a
    // new trade. Only taken with a database.
    std::optional<TTrade> Before(const TTrade* trade) const;
    // Writes trade through (with the refund it has just gained, if any). When that fails, the
    // trade goes back to before (a new one goes away) and TBusinessError 20000 is thrown.
    void Keep(TTrade& trade, std::optional<TTrade> before, const TRefundRecord* added = nullptr);
    void KeepPending(const std::string& token, std::optional<TPendingOrder> before);
    void Load();
    void MarkPaid(TTrade& trade, TTimePoint when) const;
    std::string NewTradeNo();
    std::string NewToken();
    std::string Now() const { return Stamp(clock_()); }
    static std::string Stamp(TTimePoint when);
    std::string QrCode(const std::string& token) const { return site_ + "/qr/" + token; }

    const std::string site_;
    const TClock clock_;
    TSandboxDb* const db_;
    mutable std::mutex mutex_;
    std::map<std::string, TTrade> trades_;                                // by trade_no
    std::map<std::pair<std::string, std::string>, std::string> by_order_; // (app_id, out_trade_no)
    std::map<std::string, TPendingOrder> pending_;                        // by token
    std::map<std::pair<std::string, std::string>, std::string> pending_by_order_;
    std::map<std::string, std::size_t> orders_per_app_;
    std::uint64_t sequence_ = 0;
    TTradeObserver observer_;
    std::chrono::seconds refund_period_ = std::chrono::days(365); // kDefaultRefundPeriod
};

} // namespace f2fpay::sandbox
