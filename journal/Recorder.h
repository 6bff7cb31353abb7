// Records TAliPay's exchanges in the journal: a row when a request is about to be sent, its
// outcome when the exchange ends, matched by the exchange's id (a certificate download's row
// opens and ends while the operation's is open). Several clients and recorders may share a
// journal.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "ExchangeObserver.h"
#include "Journal.h"

namespace f2fpay::journal {

class TRecorder : public IExchangeObserver {
public:
    explicit TRecorder(std::shared_ptr<TJournal> journal) : journal_(std::move(journal)) {}

    void BeforeSend(const TExchangeRequest& request) override;
    void AfterExchange(const TExchangeEnd& end) override;

private:
    std::shared_ptr<TJournal> journal_;
    std::mutex mutex_;
    std::map<std::uint64_t, TTicket> open_{}; // by exchange id: rows begun and not yet completed
};

// The row's values of a request: the trade's numbers and amount, read from biz_content.
TExchangeStart StartOf(const TExchangeRequest& request);
// The outcome of an ended exchange: answered when the gateway's answer was accepted (whatever
// its code), failed when the request certainly never reached the gateway, unknown otherwise.
TExchangeOutcome OutcomeOf(const TExchangeEnd& end);

} // namespace f2fpay::journal
