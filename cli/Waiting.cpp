#include "Waiting.h"

#include <ostream>

#include "QrCodeLife.h"
#include "QrMatrix.h"
#include "WaitFlows.h"

namespace f2fpay::cli {
namespace {

// Writes the flow's progress: on a terminal one status line rewritten in place, elsewhere one
// line per step (the ticks of the wait are left out).
class TProgress {
public:
    TProgress(std::ostream& err, bool terminal, bool qr, bool draw_qr)
        : err_(err), terminal_(terminal), qr_(qr), draw_qr_(draw_qr) {}
    ~TProgress() { EndLine(); }

    void operator()(const TFlowStep& step) {
        const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(step.elapsed).count());
        switch (step.kind) {
        case TFlowStepKind::WaitingForBuyer:
            waiting_ = "waiting for the buyer to confirm";
            Line(waiting_ + "…", true);
            break;
        case TFlowStepKind::OutcomeUnknown:
            waiting_ = "settling the outcome";
            Line("the outcome is not known (" + step.message + "): asking the gateway", true);
            break;
        case TFlowStepKind::QrReady:
            waiting_ = "not scanned yet";
            EndLine();
            if (draw_qr_ && !step.qr_code.empty()) {
                err_ << RenderHalfBlocks(EncodeQr(step.qr_code));
            }
            err_ << "qr_code: " << step.qr_code << '\n';
            if (step.payable_until) {
                err_ << "the code stays payable until " << ClockTimeText(*step.payable_until)
                     << ": waiting until then at least\n";
            }
            break;
        case TFlowStepKind::Waiting:
            if (terminal_) {
                Line(waiting_ + "… " + std::to_string(seconds) + " s", false);
            }
            break;
        case TFlowStepKind::Queried:
            if (step.trade_status.empty()) {
                waiting_ = qr_ ? "not scanned yet" : "no such trade yet";
            } else if (step.trade_status == "WAIT_BUYER_PAY") {
                waiting_ = qr_ ? "scanned, waiting for the buyer to pay" : "waiting for the buyer to confirm";
            } else {
                waiting_ = step.trade_status;
            }
            Line("query " + std::to_string(step.attempt) + ": " + waiting_ + " (" + std::to_string(seconds) + " s)",
                 true);
            break;
        case TFlowStepKind::QueryFailed:
            Line("query " + std::to_string(step.attempt) + " failed: " + step.message, true);
            break;
        case TFlowStepKind::Cancelling:
            Line("the wait is over: cancelling the trade (attempt " + std::to_string(step.attempt) + ")", true);
            break;
        case TFlowStepKind::CancelFailed:
            Line("cancel " + std::to_string(step.attempt) + " failed: " + step.message +
                     (step.retry ? " (trying again)" : ""),
                 true);
            break;
        }
    }

    void EndLine() {
        if (open_) {
            err_ << '\n';
            open_ = false;
        }
    }

private:
    // A step's line. On a terminal it replaces the status line; a lasting one stays above it.
    void Line(const std::string& text, bool lasting) {
        if (terminal_) {
            err_ << "\r\033[K" << text;
            open_ = true;
            if (lasting) {
                EndLine();
            }
        } else if (lasting) {
            err_ << text << '\n';
        }
        err_.flush();
    }

    std::ostream& err_;
    bool terminal_;
    bool qr_;
    bool draw_qr_;
    bool open_ = false;
    std::string waiting_ = "waiting";
};

std::string Outcome(const TFlowResult& result) {
    switch (result.outcome) {
    case TFlowOutcome::Paid:
        return "paid " + result.total_amount + " (trade_no " + result.trade_no + ", out_trade_no " +
               result.out_trade_no + ")";
    case TFlowOutcome::NotPaid:
        return "not paid: " + result.reason + " (out_trade_no " + result.out_trade_no + ")";
    case TFlowOutcome::Unknown:
        break;
    }
    if (result.code_open) {
        return result.reason + " (out_trade_no " + result.out_trade_no + "): after then, " +
               QueryLaterHint(result.out_trade_no);
    }
    return "the outcome is unknown (" + result.reason + "): " + QueryLaterHint(result.out_trade_no);
}

} // namespace

std::string QueryLaterHint(const std::string& out_trade_no) {
    return "query it later with: f2fpay query --out_trade_no " + out_trade_no;
}

int RunWaiting(TAliPay& client, const TTradeArgs& args, std::chrono::seconds wait, bool draw_qr,
               const TCliContext& context, const std::function<std::string(const std::string&)>& format_answer) {
    const bool qr = std::holds_alternative<TPrecreateArgs>(args);
    TProgress progress(context.err, context.err_is_terminal, qr, draw_qr);
    TPaymentFlow flow(client, TWaitPolicy::ForWait(wait), context.clock, context.sleep,
                      [&progress](const TFlowStep& step) { progress(step); });
    const TFlowResult result = qr ? flow.Precreate(std::get<TPrecreateArgs>(args)) : flow.Pay(std::get<TPayArgs>(args));
    progress.EndLine();
    if (!result.last_answer.empty()) {
        context.out << format_answer(result.last_answer) << '\n';
    }
    context.err << "f2fpay: " << Outcome(result) << '\n';
    switch (result.outcome) {
    case TFlowOutcome::Paid:
        return kExitSuccess;
    case TFlowOutcome::NotPaid:
        return kExitNotPaid;
    case TFlowOutcome::Unknown:
        break;
    }
    return kExitFailure;
}

} // namespace f2fpay::cli
