#include "WaitFlows.h"

#include <algorithm>
#include <thread>

#include "AnswerReader.h"
#include "QrCodeLife.h"

namespace f2fpay {
namespace {

using std::chrono::milliseconds;

// A display ticks once a second while a flow waits between queries.
constexpr milliseconds kTick{1000};

// How one exchange of a flow ended.
enum class TAnswerState {
    Success,  // code 10000
    Definite, // the gateway refused it: its answer says so and it stands
    Unknown,  // no answer that can be relied on: it may or may not have been done
};

struct TAttempt {
    TAnswerState state = TAnswerState::Unknown;
    std::string code{};
    std::string sub_code{};
    std::string message{};
    // Whether the client accepted the answer as the gateway's: a success or the gateway's refusal. An
    // answer whose signature did not verify (or that is no answer at all) is not kept as the flow's.
    bool accepted = false;
};

// Such an answer is a failure on the gateway's side, not a refusal: the request may still have
// been carried out, so Attempt files it as Unknown and the flow goes on to query or cancel.
bool IsSystemError(const TGatewayCode& answer) {
    return answer.code == "20000" || answer.sub_code == "ACQ.SYSTEM_ERROR";
}

// Runs one exchange. rethrow_unsent: a failure that certainly never reached the gateway is the
// caller's to report (nothing happened), rather than an unknown outcome.
template <class Call> TAttempt Attempt(Call&& call, bool rethrow_unsent) {
    try {
        if (call()) {
            return {.state = TAnswerState::Success, .code = "10000", .accepted = true};
        }
        return {.state = TAnswerState::Unknown, .message = "the gateway's answer was blank"};
    } catch (const EAliPayError& e) {
        if (rethrow_unsent && !e.may_have_reached_gateway()) {
            throw;
        }
        if (e.kind() == TErrorKind::GatewayCode) {
            const TGatewayCode& answer = e.gateway_code();
            return {.state = IsSystemError(answer) ? TAnswerState::Unknown : TAnswerState::Definite,
                    .code = answer.code,
                    .sub_code = answer.sub_code,
                    .message = e.what(),
                    .accepted = true};
        }
        return {.state = TAnswerState::Unknown, .message = e.what()};
    }
}

bool IsPaidStatus(const std::string& status) {
    return status == "TRADE_SUCCESS" || status == "TRADE_FINISHED";
}

} // namespace

// Rounds up to whole intervals: with the default 5000 ms, a wait of 12 s gives (12000 + 4999) /
// 5000 = 3 queries, and 0 s gives 0, raised to 1.
TWaitPolicy TWaitPolicy::ForWait(std::chrono::seconds total_wait) {
    TWaitPolicy policy;
    const auto interval = policy.query_interval.count();
    const auto total = std::chrono::duration_cast<milliseconds>(total_wait).count();
    policy.max_queries = static_cast<int>(std::max<long long>(1, (total + interval - 1) / interval));
    return policy;
}

bool TAbortableSleep::Sleep(milliseconds duration) {
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's value, true once aborted, hence the negation. The predicate
    // also absorbs spurious wake-ups and ends a sleep at once when the abort came before it began.
    return !woken_.wait_for(lock, duration, [this] { return aborted_.load(); });
}

void TAbortableSleep::Abort() {
    {
        // Setting the flag under the mutex keeps it from slipping in between a sleeper's check of
        // the predicate and its going to sleep, where the notification would be lost. Nothing
        // clears the flag, so later waits of the same flow end at once too.
        std::lock_guard lock(mutex_);
        aborted_ = true;
    }
    woken_.notify_all();
}

TPaymentFlow::TPaymentFlow(TAliPay& client, TWaitPolicy policy, TClock clock, TSleep sleep, TStepReport report)
    : client_(client), policy_(policy), clock_(std::move(clock)), sleep_(std::move(sleep)), report_(std::move(report)) {
    // Timestamp, Report and the flow starts call clock_ unconditionally, and an empty
    // std::function would throw. An empty sleep_ or report_ is allowed, being tested where it is
    // used.
    if (!clock_) {
        clock_ = SystemClock();
    }
}

void TPaymentFlow::Abort() {
    abortable_.Abort();
}

bool TPaymentFlow::SleepFor(milliseconds duration) {
    while (duration.count() > 0 && !abortable_.aborted()) {
        const milliseconds slice = std::min(duration, kTick);
        if (!(sleep_ ? sleep_(slice) : abortable_.Sleep(slice))) {
            return false;
        }
        duration -= slice;
        waited_ += slice;
        Report({.kind = TFlowStepKind::Waiting});
    }
    return !abortable_.aborted();
}

std::string TPaymentFlow::Timestamp() const {
    return FormatTimestamp(clock_());
}

void TPaymentFlow::Report(TFlowStep step) const {
    if (report_) {
        step.elapsed = std::chrono::duration_cast<milliseconds>(clock_() - started_);
        if (!step.payable_until) {
            step.payable_until = payable_until_;
        }
        report_(step);
    }
}

void TPaymentFlow::ReadPaid(TFlowResult& result) const {
    const TJson& node = client_.LastAnswer();
    result.outcome = TFlowOutcome::Paid;
    result.trade_no = MemberAsText(node, "trade_no");
    result.trade_status = MemberAsText(node, "trade_status");
    if (result.trade_status.empty()) {
        result.trade_status = "TRADE_SUCCESS"; // a pay answer of 10000 is the payment itself
    }
    result.total_amount = MemberAsText(node, "total_amount");
    result.receipt_amount = MemberAsText(node, "receipt_amount");
    result.buyer_pay_amount = MemberAsText(node, "buyer_pay_amount");
    result.buyer_logon_id = MemberAsText(node, "buyer_logon_id");
    // Drops the message Pay may have stored while the outcome was still open.
    result.reason.clear();
    result.last_answer = client_.PayResult().response;
}

bool TPaymentFlow::CodeMayBePaid() const {
    return code_shown_ && (!code_life_ || waited_ < *code_life_);
}

// Any status other than paid or closed returns false and leaves result untouched, so the caller
// carries on.
bool TPaymentFlow::SettledBy(const std::string& trade_status, TFlowResult& result) const {
    if (IsPaidStatus(trade_status)) {
        ReadPaid(result);
        return true;
    }
    if (trade_status == "TRADE_CLOSED") {
        result.outcome = TFlowOutcome::NotPaid;
        result.trade_status = trade_status;
        result.trade_no = MemberAsText(client_.LastAnswer(), "trade_no");
        result.reason = "the trade was closed, nothing was charged";
        result.last_answer = client_.PayResult().response;
        return true;
    }
    return false;
}

void TPaymentFlow::Begin() {
    started_ = clock_();
    code_shown_ = false;
    code_life_.reset();
    payable_until_.reset();
    waited_ = milliseconds(0);
}

TFlowResult TPaymentFlow::Pay(const TPayArgs& args) {
    Begin();
    TFlowResult result;
    result.out_trade_no = args.out_trade_no;
    const TAttempt pay = Attempt([&] { return client_.Pay(args); }, true);
    result.last_answer = pay.accepted ? client_.PayResult().response : std::string();
    if (pay.state == TAnswerState::Success) {
        ReadPaid(result);
        return result;
    }
    if (pay.code == "10003") {
        Report({.kind = TFlowStepKind::WaitingForBuyer, .message = pay.message});
    } else if (pay.state == TAnswerState::Definite) {
        result.outcome = TFlowOutcome::NotPaid;
        result.reason = pay.message;
        return result;
    } else {
        Report({.kind = TFlowStepKind::OutcomeUnknown, .message = pay.message});
    }
    result.reason = pay.message;
    return Settle(std::move(result));
}

TFlowResult TPaymentFlow::Precreate(TPrecreateArgs args) {
    Begin();
    if (args.qr_code_timeout_express.empty()) {
        const auto minutes = std::max<long long>(
            1, (std::chrono::duration_cast<std::chrono::seconds>(policy_.TotalWait()).count() + 59) / 60);
        args.qr_code_timeout_express = std::to_string(minutes) + "m";
    }
    TFlowResult result;
    result.out_trade_no = args.out_trade_no;
    const TAttempt precreate = Attempt([&] { return client_.precreate(args); }, true);
    result.last_answer = precreate.accepted ? client_.PayResult().response : std::string();
    if (precreate.state == TAnswerState::Definite) {
        result.outcome = TFlowOutcome::NotPaid;
        result.reason = precreate.message;
        return result;
    }
    if (precreate.state == TAnswerState::Unknown) {
        // No code reached the buyer, but the order may exist: cancel it so that it cannot be paid.
        Report({.kind = TFlowStepKind::OutcomeUnknown, .message = precreate.message});
        result.reason = precreate.message;
        return Cancel(std::move(result));
    }
    result.qr_code = MemberAsText(client_.LastAnswer(), "qr_code");
    // The code's life counts from now, on the flow's clock, and by what the flow sleeps: a flow
    // that sleeps at least the life and the margin has outlived the code at the gateway.
    const auto precreated = clock_();
    const auto life = QrCodeLife(args.qr_code_timeout_express, precreated);
    code_shown_ = true;
    waited_ = milliseconds(0);
    if (life) {
        code_life_ = std::chrono::duration_cast<milliseconds>(*life + kQrExpiryMargin);
        result.payable_until = precreated + *life + kQrExpiryMargin;
        payable_until_ = result.payable_until;
    }
    Report({.kind = TFlowStepKind::QrReady, .qr_code = result.qr_code, .payable_until = result.payable_until});
    return Settle(std::move(result));
}

TFlowResult TPaymentFlow::Settle(TFlowResult result) {
    bool not_scanned = false; // the last query found no trade
    // A shown code is watched until it can no longer be paid, however short the wait asked for.
    for (int attempt = 1; attempt <= policy_.max_queries || (code_life_ && CodeMayBePaid()); ++attempt) {
        if (!SleepFor(policy_.query_interval)) {
            result.aborted = true;
            break;
        }
        const TAttempt query = Attempt([&] { return client_.query(Timestamp(), result.out_trade_no, ""); }, false);
        result.last_answer = query.accepted ? client_.PayResult().response : std::string();
        not_scanned = query.sub_code == "ACQ.TRADE_NOT_EXIST";
        if (query.state == TAnswerState::Success) {
            const std::string status = MemberAsText(client_.LastAnswer(), "trade_status");
            Report({.kind = TFlowStepKind::Queried, .attempt = attempt, .trade_status = status});
            if (SettledBy(status, result)) {
                return result;
            }
            result.trade_status = status;
        } else if (query.sub_code == "ACQ.TRADE_NOT_EXIST") {
            // A QR order exists only once scanned; a lost payment may not have arrived yet.
            Report({.kind = TFlowStepKind::Queried, .attempt = attempt});
        } else {
            Report({.kind = TFlowStepKind::QueryFailed, .attempt = attempt, .message = query.message});
        }
    }
    if (code_shown_ && not_scanned && !CodeMayBePaid()) {
        // Nobody scanned it, and it has expired: there is no trade, and there can be none.
        result.outcome = TFlowOutcome::NotPaid;
        result.reason = "the code expired unscanned, nothing was charged";
        return result;
    }
    return Cancel(std::move(result));
}

TFlowResult TPaymentFlow::Cancel(TFlowResult result) {
    for (int attempt = 1; attempt <= policy_.cancel_attempts; ++attempt) {
        if (attempt > 1) {
            // The spacing between cancels is kept even after an abort: the gateway asked for it.
            sleep_ ? (void)sleep_(policy_.cancel_spacing) : std::this_thread::sleep_for(policy_.cancel_spacing);
            waited_ += policy_.cancel_spacing;
        }
        Report({.kind = TFlowStepKind::Cancelling, .attempt = attempt});
        const TAttempt cancel = Attempt([&] { return client_.cancel(Timestamp(), result.out_trade_no, ""); }, false);
        result.last_answer = cancel.accepted ? client_.PayResult().response : std::string();
        const TJson& node = client_.LastAnswer();
        if (cancel.state == TAnswerState::Success) {
            result.outcome = TFlowOutcome::NotPaid;
            result.cancelled = true;
            result.refunded = MemberAsText(node, "action") == "refund";
            result.trade_no = MemberAsText(node, "trade_no");
            result.reason = result.refunded ? "the trade was cancelled and the buyer's payment refunded"
                                            : "the trade was cancelled, nothing was charged";
            return result;
        }
        const bool retry = cancel.state == TAnswerState::Unknown || MemberAsText(node, "retry_flag") == "Y";
        Report({.kind = TFlowStepKind::CancelFailed, .attempt = attempt, .message = cancel.message, .retry = retry});
        if (retry) {
            result.reason = cancel.message;
            continue;
        }
        if (cancel.sub_code == "ACQ.TRADE_NOT_EXIST" && CodeMayBePaid()) {
            // Nobody has scanned the code yet, and nothing can close it before it expires.
            result.outcome = TFlowOutcome::Unknown;
            result.code_open = true;
            result.reason = result.payable_until
                                ? "not scanned; the code stays payable until " + ClockTimeText(*result.payable_until)
                                : "not scanned; the code stays payable until it expires";
            return result;
        }
        if (cancel.sub_code == "ACQ.TRADE_NOT_EXIST") {
            result.outcome = TFlowOutcome::NotPaid;
            result.reason = "no trade was made, nothing was charged";
            return result;
        }
        // Refused for good: what the trade became decides, if the gateway can say.
        const TAttempt query = Attempt([&] { return client_.query(Timestamp(), result.out_trade_no, ""); }, false);
        if (query.state == TAnswerState::Success) {
            if (SettledBy(MemberAsText(client_.LastAnswer(), "trade_status"), result)) {
                return result;
            }
        }
        result.reason = cancel.message;
        break;
    }
    result.outcome = TFlowOutcome::Unknown;
    return result;
}

} // namespace f2fpay
