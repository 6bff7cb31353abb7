#include "TabWait.h"

namespace f2fpay::desk {
namespace {

// Whether a step comes right after an exchange, whose answer the client then holds.
bool FollowsAnExchange(TFlowStepKind kind) {
    return kind == TFlowStepKind::WaitingForBuyer || kind == TFlowStepKind::OutcomeUnknown ||
           kind == TFlowStepKind::QrReady || kind == TFlowStepKind::Queried || kind == TFlowStepKind::QueryFailed ||
           kind == TFlowStepKind::CancelFailed;
}

// Runs a flow on its thread to its end, a failure included.
TWaitEnd RunToEnd(TAliPay& client, const std::function<TFlowResult()>& flow) {
    TWaitEnd end;
    try {
        end.result = flow();
    } catch (const std::exception& e) {
        end.failed = true;
        end.message = e.what();
    } catch (...) {
        end.failed = true;
        end.message = "未知错误";
    }
    end.response = client.PayResult().response;
    return end;
}

} // namespace

TTabWait::TTabWait(TBackgroundCalls& calls, TWaitPolicy policy, TClock clock, TSleep sleep, QObject* parent)
    : QObject(parent), calls_(calls), policy_(policy), clock_(std::move(clock)), sleep_(std::move(sleep)) {}

TTabWait::~TTabWait() {
    if (run_)
        run_->flow->Abort();
}

void TTabWait::Start(std::unique_ptr<TAliPay> client, TFlowCall call) {
    Drop();
    const int generation = generation_;
    auto run = std::make_shared<TRun>();
    run->client = std::move(client);
    TAliPay* flowClient = run->client.get();
    // Runs on the flow's thread, between its exchanges: the client is not in use meanwhile.
    auto report = [this, flowClient, generation](const TFlowStep& step) {
        TWaitStep shown{.step = step};
        if (FollowsAnExchange(step.kind)) {
            shown.answered = true;
            shown.response = flowClient->PayResult().response;
            shown.node = flowClient->LastAnswer();
        }
        calls_.Post([this, generation, shown] { Step(generation, shown); });
    };
    run->flow = std::make_unique<TPaymentFlow>(*flowClient, policy_, clock_, sleep_, std::move(report));
    run_ = run;
    waited_ = false;
    outcome_unknown_ = false;
    unknown_message_.clear();
    calls_.Start([this, run, generation, call = std::move(call)] {
        const TWaitEnd end = RunToEnd(*run->client, [&] { return call(*run->flow); });
        calls_.Post([this, generation, end] { End(generation, end); });
    });
}

void TTabWait::Abort() {
    if (run_)
        run_->flow->Abort();
}

void TTabWait::Drop() {
    ++generation_;
    if (run_)
        run_->flow->Abort();
    run_.reset();
}

void TTabWait::Step(int generation, const TWaitStep& shown) {
    if (generation != generation_)
        return;
    switch (shown.step.kind) {
    case TFlowStepKind::WaitingForBuyer:
        waited_ = true;
        break;
    case TFlowStepKind::OutcomeUnknown:
        waited_ = true;
        outcome_unknown_ = true;
        unknown_message_ = shown.step.message;
        break;
    default:
        break;
    }
    emit Stepped(shown);
}

void TTabWait::End(int generation, const TWaitEnd& end) {
    if (generation != generation_)
        return;
    run_.reset();
    emit Ended(end);
}

} // namespace f2fpay::desk
