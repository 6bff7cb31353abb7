// Waiting for the buyer and settling outcomes that are not known, the way the gateway asks
// face-to-face payments to be run: pay (or precreate); when the buyer must confirm, or when the
// outcome is unknown, query the trade every few seconds until it is paid or closed or the wait
// ends; a trade still unpaid then is cancelled, again while the gateway asks for a retry.
// Every flow ends with one outcome that names the order number, so nothing is charged twice.
// A QR order's code stays payable until it expires, and an order nobody scanned cannot be closed
// before: its wait runs until the code's life has passed, and an order left unscanned before that
// (the wait ended early) stays open until then.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "AliPay.h"
#include "Clock.h"

namespace f2fpay {

// How long a flow waits and how it cancels. The defaults are the gateway's usual advice.
struct TWaitPolicy {
    std::chrono::milliseconds query_interval{5000};
    int max_queries = 5;
    int cancel_attempts = 3;
    std::chrono::milliseconds cancel_spacing{2000};

    // The defaults, with as many queries as fit in a total wait (at least one).
    static TWaitPolicy ForWait(std::chrono::seconds total_wait);
    std::chrono::milliseconds TotalWait() const { return query_interval * max_queries; }
};

enum class TFlowOutcome {
    Paid,    // TRADE_SUCCESS or TRADE_FINISHED
    NotPaid, // refused, closed or cancelled: no money moved, or the cancel gave it back
    Unknown, // the gateway could not be reached to settle it: query the order later
};

// What a flow is doing, reported as it happens so that a display can follow.
enum class TFlowStepKind {
    WaitingForBuyer, // pay answered 10003: the buyer confirms on the phone
    OutcomeUnknown,  // the pay's (or precreate's) outcome is not known: settling it by query
    QrReady,         // precreate answered: show `qr_code` to the buyer (payable until `payable_until`)
    Waiting,         // a tick of the wait between queries (`elapsed` since the flow began)
    Queried,         // a query's answer: `trade_status` ("" when the trade does not exist yet)
    QueryFailed,     // a query that could not be answered (`message`)
    Cancelling,      // the wait ended unpaid: cancel attempt `attempt`
    CancelFailed,    // a cancel that did not settle it (`message`; `retry` when asked to retry)
};

struct TFlowStep {
    TFlowStepKind kind = TFlowStepKind::Waiting;
    int attempt = 0; // the query or cancel number, from 1
    std::chrono::milliseconds elapsed{0};
    std::string trade_status{};
    std::string qr_code{};
    std::string message{};
    bool retry = false;
    // A QR order's: until when its code can be paid, on every step once the code is shown.
    std::optional<std::chrono::system_clock::time_point> payable_until{};
};

struct TFlowResult {
    TFlowOutcome outcome = TFlowOutcome::Unknown;
    std::string out_trade_no{};
    std::string trade_no{};
    std::string trade_status{};
    std::string total_amount{};
    std::string receipt_amount{};
    std::string buyer_pay_amount{};
    std::string buyer_logon_id{};
    std::string qr_code{};  // the QR flow's code, once precreate answered
    bool cancelled = false; // a cancel settled it
    bool refunded = false;  // the cancel's action was "refund": the buyer's money went back
    bool aborted = false;   // the caller ended the wait early
    // A QR order's code: until when a buyer can pay it (by the flow's clock); nullopt when its
    // life is not known. Set once precreate answered with a code.
    std::optional<std::chrono::system_clock::time_point> payable_until{};
    // The outcome is open only because the code has not expired: nobody scanned it yet, and it
    // cannot be closed before (Unknown; the reason says until when it stays payable).
    bool code_open = false;
    std::string reason{}; // the gateway's words, or why the outcome is unknown
    // The answer text of the exchange that settled it (or the last one); empty when that answer was
    // not accepted (its signature did not verify, or no readable answer came).
    std::string last_answer{};
};

// Sleeps for the duration; returns false when the wait was ended early.
using TSleep = std::function<bool(std::chrono::milliseconds)>;
using TStepReport = std::function<void(const TFlowStep&)>;

// The real sleep of a flow, which Abort() ends at once.
class TAbortableSleep {
public:
    bool Sleep(std::chrono::milliseconds duration);
    void Abort();
    bool aborted() const { return aborted_; }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    std::atomic<bool> aborted_{false};
};

// Runs one payment to its end over a client. Not thread-safe, but for Abort(), which any thread
// may call while Run() is waiting: the wait ends at once and the trade is cancelled.
class TPaymentFlow {
public:
    TPaymentFlow(TAliPay& client, TWaitPolicy policy = {}, TClock clock = SystemClock(), TSleep sleep = {},
                 TStepReport report = {});

    // Pays by the buyer's payment code. Throws EAliPayError as Pay does when the payment was
    // certainly not sent (an argument, a key, no connection); every other ending is a result.
    TFlowResult Pay(const TPayArgs& args);
    // Precreates a QR order and waits for the buyer to scan and pay it. An order without a
    // qr_code_timeout_express gets the wait, in whole minutes (at least 1m). The wait is made as
    // long as the code's life (and kQrExpiryMargin) when that is longer, so that "not paid" is
    // said only of a code that can no longer be paid; ended early (Abort) while nobody scanned the
    // code, the outcome is Unknown with code_open.
    TFlowResult Precreate(TPrecreateArgs args);

    void Abort();

private:
    // Starts a flow: its clock, and nothing of a code an earlier flow showed.
    void Begin();
    bool SleepFor(std::chrono::milliseconds duration);
    std::string Timestamp() const;
    void Report(TFlowStep step) const;
    // Queries until paid or closed, then cancels what is still unpaid.
    TFlowResult Settle(TFlowResult result);
    TFlowResult Cancel(TFlowResult result);
    void ReadPaid(TFlowResult& result) const;
    // Whether a QR order's code was shown and may still be paid: the flow has not yet waited
    // out its life.
    bool CodeMayBePaid() const;
    // Fills result from the last query's trade status when that settles it (paid or closed).
    bool SettledBy(const std::string& trade_status, TFlowResult& result) const;

    TAliPay& client_;
    TWaitPolicy policy_;
    TClock clock_;
    TSleep sleep_;
    TStepReport report_;
    TAbortableSleep abortable_;
    std::chrono::system_clock::time_point started_{};
    bool code_shown_ = false;
    std::optional<std::chrono::milliseconds> code_life_{};                 // with the margin; nullopt: not known
    std::chrono::milliseconds waited_{0};                                  // slept since the code was shown
    std::optional<std::chrono::system_clock::time_point> payable_until_{}; // every step of a QR flow carries it
};

} // namespace f2fpay
