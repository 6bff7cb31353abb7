#include "BatchRun.h"

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <thread>
#include <utility>

#include "LocalChecks.h"
#include "Wording.h"

namespace f2fpay::cli {
namespace {

// A line taken, before it is sent: signed, or already at its end (it could not be read or its
// arguments were refused) and never to be sent.
struct TPending {
    std::size_t index = 0;  // among the lines taken
    std::size_t number = 0; // in the input
    const TOperation* operation = nullptr;
    std::optional<TPreparedCall> call{}; // empty: outcome is the line's
    TOutcome outcome{};
};

} // namespace

TRateLimit::TRateLimit(double per_second)
    : interval_(per_second > 0
                    ? std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(1.0 / per_second))
                    : TClock::duration::zero()) {}

TRateLimit::TClock::time_point TRateLimit::Take() {
    if (interval_ == TClock::duration::zero()) {
        return TClock::time_point::min();
    }
    std::lock_guard lock(mutex_);
    const TClock::time_point slot = std::max(TClock::now(), next_);
    next_ = slot + interval_;
    return slot;
}

bool TRateLimit::WaitFor(TClock::time_point slot, std::stop_token stop) {
    for (;;) {
        if (stop.stop_requested()) {
            return false;
        }
        const auto now = TClock::now();
        if (now >= slot) {
            return true;
        }
        std::this_thread::sleep_for(std::min<TClock::duration>(slot - now, std::chrono::milliseconds(50)));
    }
}

class TBatchRun::TLines {
public:
    TLines(TLineReader& reader, TReporter& reporter) : reader_(reader), reporter_(reporter) {}

    // The next line and its index among the lines taken, once the reporter has room for it;
    // nothing at the input's end or once stop is requested.
    std::optional<std::pair<std::size_t, TBatchLine>> Take(std::stop_token stop) {
        std::lock_guard lock(mutex_);
        if (ended_ || stop.stop_requested() || !reporter_.WaitForRoom(taken_, stop)) {
            return std::nullopt;
        }
        std::optional<TBatchLine> line = reader_.Next();
        // Stopped while reading: a line read meanwhile is not taken.
        if (!line || stop.stop_requested()) {
            ended_ = true;
            complete_ = !stop.stop_requested();
            return std::nullopt;
        }
        return std::pair{taken_++, std::move(*line)};
    }

    bool complete() const {
        std::lock_guard lock(mutex_);
        return complete_;
    }

private:
    TLineReader& reader_;
    TReporter& reporter_;
    mutable std::mutex mutex_; // the reader and everything below
    std::size_t taken_ = 0;
    bool ended_ = false;    // no more lines are taken
    bool complete_ = false; // every line of the input was taken
};

namespace {

// Takes the next line and prepares it with the signer: read, checked and signed.
std::optional<TPending> PrepareNext(TBatchRun::TLines& lines, const TRequestSigner& signer,
                                    const TBatchSettings& settings, std::stop_token stop) {
    std::optional<std::pair<std::size_t, TBatchLine>> taken = lines.Take(stop);
    if (!taken) {
        return std::nullopt;
    }
    const TBatchLine& line = taken->second;
    TPending pending{.index = taken->first, .number = line.number};
    if (line.too_long) {
        pending.outcome =
            FailureOutcome(line.number, nullptr, "input",
                           "the line is longer than " + std::to_string(kMaxBatchLine) + " bytes", false, nullptr);
        return pending;
    }
    TLineRequest request;
    try {
        request = ReadLineRequest(line.text);
    } catch (const ELineRefused& e) {
        pending.outcome = FailureOutcome(line.number, e.operation(), "input", e.what(), false, nullptr);
        return pending;
    }
    const auto now = settings.context.clock ? settings.context.clock() : std::chrono::system_clock::now();
    TimestampOf(request.args) = settings.command.options.timestamp.value_or(FormatTimestamp(now));
    pending.operation = request.operation;
    // Typing errors are refused before anything is sent, as for an operation of its own.
    if (const auto refusal = CheckLocally(*request.operation, request.args)) {
        pending.outcome = FailureOutcome(line.number, request.operation, ErrorKindName(TErrorKind::Argument), *refusal,
                                         false, nullptr);
        return pending;
    }
    try {
        pending.call = signer.Prepare(request.args);
    } catch (const EAliPayError& e) {
        pending.outcome = FailureOutcome(line.number, request.operation, ErrorKindName(e.kind()), e.what(),
                                         e.may_have_reached_gateway(), nullptr, EnglishLine(e));
    } catch (const std::exception& e) {
        pending.outcome =
            FailureOutcome(line.number, request.operation, ErrorKindName(TErrorKind::Other), e.what(), false, nullptr);
    }
    return pending;
}

// A worker's second thread, which reads and signs the worker's next line while the worker
// sends the one before: one line ahead, no more. It holds the client's signer, never the
// client.
class TSignAhead {
public:
    TSignAhead(TBatchRun::TLines& lines, std::shared_ptr<const TRequestSigner> signer, const TBatchSettings& settings,
               std::stop_token stop)
        : lines_(lines), signer_(std::move(signer)), settings_(settings), stop_(std::move(stop)),
          thread_([this](std::stop_token own) { Loop(own); }) {}
    // Stops the thread (the jthread's own stop); a line it holds is dropped, unsent.
    ~TSignAhead() = default;
    TSignAhead(const TSignAhead&) = delete;
    TSignAhead& operator=(const TSignAhead&) = delete;

    // The next line, once it is prepared; nothing when there are no more.
    std::optional<TPending> Take() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return ready_.has_value() || finished_; });
        std::optional<TPending> taken = std::move(ready_);
        ready_.reset();
        wake_.notify_all();
        return taken;
    }

private:
    void Loop(std::stop_token own) {
        while (!own.stop_requested()) {
            std::optional<TPending> pending = PrepareNext(lines_, *signer_, settings_, stop_);
            std::unique_lock lock(mutex_);
            if (!pending) {
                finished_ = true;
                wake_.notify_all();
                return;
            }
            ready_ = std::move(pending);
            wake_.notify_all();
            wake_.wait(lock, own, [this] { return !ready_.has_value(); });
        }
    }

    TBatchRun::TLines& lines_;
    const std::shared_ptr<const TRequestSigner> signer_;
    const TBatchSettings& settings_;
    const std::stop_token stop_; // the batch's
    std::mutex mutex_;           // ready_, finished_
    std::condition_variable_any wake_;
    std::optional<TPending> ready_;
    bool finished_ = false; // no more lines
    std::jthread thread_;   // last: started once the members above are made
};

TOutcome SendLine(TWorker& worker, const TPending& pending) {
    std::string kind, message, english;
    bool may_have_reached = true;
    worker.capture->answer = nullptr;
    try {
        if (worker.client->Run(*pending.call)) {
            return SuccessOutcome(pending.number, *pending.operation, worker.capture->answer);
        }
        kind = "blank answer";
        message = "the gateway's answer was blank";
    } catch (const EAliPayError& e) {
        kind = ErrorKindName(e.kind());
        message = e.what();
        english = EnglishLine(e);
        may_have_reached = e.may_have_reached_gateway();
    } catch (const std::exception& e) {
        kind = ErrorKindName(TErrorKind::Other);
        message = e.what();
    }
    return FailureOutcome(pending.number, pending.operation, kind, message, may_have_reached, worker.capture->answer,
                          english);
}

} // namespace

TBatchRun::TBatchRun(TLineReader& reader, TReporter& reporter, const TBatchSettings& settings, std::stop_token stop)
    : lines_(std::make_unique<TLines>(reader, reporter)), reporter_(reporter), settings_(settings),
      stop_(std::move(stop)), limit_(settings.rate) {}

TBatchRun::~TBatchRun() = default;

void TBatchRun::Run(std::vector<TWorker>& workers) {
    std::vector<std::jthread> threads;
    for (auto& worker : workers) {
        threads.emplace_back([this, &worker] { Work(worker); });
    }
}

bool TBatchRun::input_ended() const {
    return lines_->complete();
}

// Each worker sends its lines while its TSignAhead signs the next one. A line's timestamp is
// written when it is signed, so it is older than its sending by at most one exchange (and,
// under a rate cap, the wait for its slot): seconds at worst, well within what the gateway
// accepts.
void TBatchRun::Work(TWorker& worker) {
    TSignAhead ahead(*lines_, worker.client->Signer(), settings_, stop_);
    while (std::optional<TPending> pending = ahead.Take()) {
        if (!Pass(pending->index, pending->call.has_value())) {
            return;
        }
        TOutcome outcome = pending->call ? SendLine(worker, *pending) : std::move(pending->outcome);
        reporter_.Finish(pending->index, std::move(outcome));
    }
}

// Whether the line goes on to be sent (taking its slot of the rate first) or, when it is not
// to be sent, to be reported. Until stop every line does; after it, only a line that a later
// line has passed already.
bool TBatchRun::Pass(std::size_t index, bool sends) {
    const TRateLimit::TClock::time_point slot = sends ? limit_.Take() : TRateLimit::TClock::time_point::min();
    const bool in_time = TRateLimit::WaitFor(slot, stop_);
    {
        std::lock_guard lock(pass_mutex_);
        if (stop_.stop_requested() && index >= passed_end_) {
            return false;
        }
        passed_end_ = std::max(passed_end_, index + 1);
    }
    return in_time || TRateLimit::WaitFor(slot, std::stop_token());
}

} // namespace f2fpay::cli
