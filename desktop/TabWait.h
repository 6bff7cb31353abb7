// The wait of one waiting tab (the pay tab's or the QR tab's): it owns the run (the client from
// the header and the flow over it), counts its runs so that what an ended run still reports is
// dropped, keeps what the tab's texts need (whether the flow waited, whether it settles an
// unknown outcome and why), and tells the tab each step and the end by its signals, on the
// window's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "AliPay.h"
#include "BackgroundCalls.h"
#include "Clock.h"
#include "WaitFlows.h"

namespace f2fpay::desk {

// A step as the window's thread receives it, with the answer text of the exchange it followed,
// when it followed one.
struct TWaitStep {
    TFlowStep step{};
    bool answered = false;
    std::string response{};
    TJson node{};
};

// How a flow ended: its result, or the failure of an exchange that was never sent.
struct TWaitEnd {
    TFlowResult result{};
    bool failed = false;
    std::string message{};
    std::string response{}; // the client's last answer text
};

class TTabWait : public QObject {
    Q_OBJECT
public:
    // What a run does with its flow: pay, or precreate, with the tab's arguments.
    using TFlowCall = std::function<TFlowResult(TPaymentFlow&)>;

    TTabWait(TBackgroundCalls& calls, TWaitPolicy policy, TClock clock, TSleep sleep, QObject* parent);
    // Aborts a run still on: nobody pays an order the window left behind.
    ~TTabWait() override;

    // Starts a run of call over client, after ending the run before it (see Drop).
    void Start(std::unique_ptr<TAliPay> client, TFlowCall call);
    // 撤销: the flow ends its wait and cancels; its steps and end are still told.
    void Abort();
    // Ends the run, if one is on: the flow cancels its order, and nothing it still reports is told.
    void Drop();
    bool Running() const { return static_cast<bool>(run_); }

    // Whether the run waited for the buyer or for the outcome; whether it settles an outcome the
    // first answer did not give, and the reason the first answer gave.
    bool Waited() const { return waited_; }
    bool OutcomeUnknown() const { return outcome_unknown_; }
    const std::string& UnknownMessage() const { return unknown_message_; }

signals:
    void Stepped(const f2fpay::desk::TWaitStep& step);
    void Ended(const f2fpay::desk::TWaitEnd& end);

private:
    struct TRun {
        std::unique_ptr<TAliPay> client;
        std::unique_ptr<TPaymentFlow> flow;
    };

    void Step(int generation, const TWaitStep& shown);
    void End(int generation, const TWaitEnd& end);

    TBackgroundCalls& calls_;
    TWaitPolicy policy_;
    TClock clock_;
    TSleep sleep_;
    std::shared_ptr<TRun> run_; // shared with the thread that runs it
    int generation_ = 0;        // counts runs: reports of an ended one are dropped
    bool waited_ = false;
    bool outcome_unknown_ = false;
    std::string unknown_message_;
};

} // namespace f2fpay::desk
