// f2fpay batch, running the lines: workers that each keep their own client and connection,
// each with a thread that reads and signs its next line ahead through the client's immutable
// signer, at a capped rate, until the input ends or the batch is asked to stop.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "AliPay.h"
#include "BatchInput.h"
#include "BatchReport.h"
#include "Cli.h"
#include "CommandLine.h"

namespace f2fpay::cli {

// Passes a client's exchanges on to the journal's recorder and keeps the answer accepted in
// the last one: a failure before sending leaves the client's LastAnswer at the line before.
class TAnswerCapture : public IExchangeObserver {
public:
    explicit TAnswerCapture(std::shared_ptr<IExchangeObserver> recorder) : recorder_(std::move(recorder)) {}
    void BeforeSend(const TExchangeRequest& request) override { recorder_->BeforeSend(request); }
    void AfterExchange(const TExchangeEnd& end) override {
        answer = end.answer;
        recorder_->AfterExchange(end);
    }

    TJson answer; // null until an exchange ends with an accepted answer

private:
    std::shared_ptr<IExchangeObserver> recorder_;
};

// A worker's client and what it heard.
struct TWorker {
    std::unique_ptr<TAliPay> client;
    std::shared_ptr<TAnswerCapture> capture;
};

// At most one request per interval over all workers: each takes the next free slot.
class TRateLimit {
public:
    using TClock = std::chrono::steady_clock;
    // per_second 0: no cap.
    explicit TRateLimit(double per_second);

    // Takes the next free slot: the time at which one request may go.
    TClock::time_point Take();
    // Waits until slot; false when stop came first.
    static bool WaitFor(TClock::time_point slot, std::stop_token stop);

private:
    const TClock::duration interval_;
    std::mutex mutex_;
    TClock::time_point next_{};
};

// How a batch runs.
struct TBatchSettings {
    const TCommand& command; // the timestamp option
    const TCliContext& context;
    double rate = 0; // requests per second over all workers; 0: no cap
};

// Runs the lines of reader on the workers and hands every outcome to reporter; returns once
// every line taken has ended. Until stop, every line of the input is taken. After it, no
// line is taken, and of those taken only the ones before a line already sent (another
// worker's, taken later but sent first) are sent: the lines run stay the input's first ones,
// with no gap, and every other line taken and signed is neither sent, nor journaled, nor
// printed.
class TBatchRun {
public:
    TBatchRun(TLineReader& reader, TReporter& reporter, const TBatchSettings& settings, std::stop_token stop);
    ~TBatchRun();
    TBatchRun(const TBatchRun&) = delete;
    TBatchRun& operator=(const TBatchRun&) = delete;

    void Run(std::vector<TWorker>& workers);
    // Whether every line of the input was taken (the batch was not stopped before its end).
    bool input_ended() const;

    class TLines; // the input, taken one line at a time by the workers' signing threads

private:
    void Work(TWorker& worker);
    bool Pass(std::size_t index, bool sends);

    std::unique_ptr<TLines> lines_;
    TReporter& reporter_;
    const TBatchSettings& settings_;
    std::stop_token stop_;
    TRateLimit limit_;
    std::mutex pass_mutex_;
    std::size_t passed_end_ = 0; // one past the last line that passed on to be sent or reported
};

} // namespace f2fpay::cli
