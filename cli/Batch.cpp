#include "Batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "AliPay.h"
#include "AnswerReader.h"
#include "CommandLine.h"
#include "Commands.h"
#include "Handlers.h"
#include "Hints.h"
#include "History.h"
#include "LocalChecks.h"
#include "Recorder.h"
#include "Suggest.h"
#include "TerminalText.h"
#include "Wording.h"

namespace f2fpay::cli {
namespace {

using TSteadyClock = std::chrono::steady_clock;

constexpr std::size_t kDefaultJobs = 4;
constexpr std::size_t kMaxJobs = 64;
// Requests per second when the gateway is not on this machine and --rate is not given.
constexpr double kDefaultRemoteRate = 10;

// Set by SIGINT: no more lines are taken.
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
    gInterrupted = true;
}

// SIGINT sets gInterrupted while the batch runs; the handler before is put back after.
class TInterruptGuard {
public:
    TInterruptGuard() {
        gInterrupted = false;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &before_);
    }
    ~TInterruptGuard() { sigaction(SIGINT, &before_, nullptr); }
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;

private:
    struct sigaction before_ {};
};

struct TBatchArgs {
    TCommand command; // the common options and --no-journal
    std::size_t jobs = kDefaultJobs;
    std::optional<double> rate;
    std::string input = "-";
};

TBatchArgs BatchArgsOf(const TArgs& args) {
    TBatchArgs parsed;
    parsed.command.options = args.common;
    parsed.command.no_journal = args.Has("no-journal");
    if (args.words.size() > 1) {
        throw TUsageError("batch reads one FILE; unexpected argument '" + args.words[1] + "'");
    }
    if (!args.words.empty()) {
        parsed.input = args.words.front();
    }
    if (const auto value = args.Value("jobs")) {
        std::size_t used = 0;
        unsigned long jobs = 0;
        try {
            jobs = std::stoul(*value, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != value->size() || jobs < 1 || jobs > kMaxJobs || value->front() == '-') {
            throw TUsageError("--jobs needs a whole number from 1 to " + std::to_string(kMaxJobs));
        }
        parsed.jobs = jobs;
    }
    if (const auto value = args.Value("rate")) {
        std::size_t used = 0;
        double rate = -1;
        try {
            rate = std::stod(*value, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != value->size() || !(rate >= 0) || rate > 1e6) {
            throw TUsageError("--rate needs a number of requests per second, e.g. 10 or 2.5 (0: no cap)");
        }
        parsed.rate = rate;
    }
    return parsed;
}

// At most one request per interval over all workers: each takes the next free slot.
class TRateLimit {
public:
    explicit TRateLimit(double per_second)
        : interval_(per_second > 0 ? std::chrono::duration_cast<TSteadyClock::duration>(
                                         std::chrono::duration<double>(1.0 / per_second))
                                   : TSteadyClock::duration::zero()) {}

    // Takes the next free slot: the time at which one request may go.
    TSteadyClock::time_point Take() {
        if (interval_ == TSteadyClock::duration::zero()) {
            return TSteadyClock::time_point::min();
        }
        std::lock_guard lock(mutex_);
        const TSteadyClock::time_point slot = std::max(TSteadyClock::now(), next_);
        next_ = slot + interval_;
        return slot;
    }

    // Waits until slot; false when interruptible and the batch was interrupted first.
    static bool WaitFor(TSteadyClock::time_point slot, bool interruptible) {
        for (;;) {
            if (interruptible && gInterrupted) {
                return false;
            }
            const auto now = TSteadyClock::now();
            if (now >= slot) {
                return true;
            }
            std::this_thread::sleep_for(std::min<TSteadyClock::duration>(slot - now, std::chrono::milliseconds(50)));
        }
    }

private:
    const TSteadyClock::duration interval_;
    std::mutex mutex_;
    TSteadyClock::time_point next_{};
};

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

struct TLine {
    std::size_t number; // in the input, counted from 1
    std::string text;
};

// What one line came to.
struct TOutcome {
    bool done = false;
    bool ok = false;
    std::string report{}; // the output line, without its line end
};

// A line taken by a worker, before it is sent: signed, or already at its end (it could not
// be read or its arguments were refused) and never to be sent.
struct TPending {
    std::size_t index = 0; // in the batch's lines
    const TOperation* operation = nullptr;
    std::optional<TPreparedCall> call{}; // empty: outcome is the line's
    TOutcome outcome{};
};

// A worker's second thread, which reads and signs the worker's next line while the worker
// sends the one before: one line ahead, no more. next takes and prepares a line; it returns
// nothing once there is none to take.
class TSignAhead {
public:
    explicit TSignAhead(std::function<std::optional<TPending>()> next)
        : next_(std::move(next)), thread_([this] { Loop(); }) {}
    // Stops the thread; a line it holds is dropped, unsent.
    ~TSignAhead() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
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
    void Loop() {
        for (;;) {
            std::optional<TPending> pending = next_();
            std::unique_lock lock(mutex_);
            if (!pending) {
                finished_ = true;
                wake_.notify_all();
                return;
            }
            ready_ = std::move(pending);
            wake_.notify_all();
            wake_.wait(lock, [this] { return !ready_.has_value() || stopping_; });
            if (stopping_) {
                return;
            }
        }
    }

    std::function<std::optional<TPending>()> next_;
    std::mutex mutex_; // ready_, finished_, stopping_
    std::condition_variable wake_;
    std::optional<TPending> ready_;
    bool finished_ = false; // no more lines
    bool stopping_ = false;
    std::thread thread_; // last: started once the members above are made
};

nlohmann::ordered_json ErrorReport(const TLine& line, const TOperation* operation, std::string_view kind,
                                   const std::string& message, bool may_have_reached, const TJson& answer) {
    nlohmann::ordered_json report;
    report["line"] = line.number;
    if (operation) {
        report["op"] = operation->name;
    }
    report["ok"] = false;
    report["error"] = {{"kind", kind}, {"message", message}};
    report["may_have_reached_gateway"] = may_have_reached;
    report["answer"] = answer;
    return report;
}

std::string Dump(const nlohmann::ordered_json& report) {
    return report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

class TBatch {
public:
    TBatch(std::vector<TLine> lines, const TCommand& command, const TCliContext& context, double rate)
        : lines_(std::move(lines)), outcomes_(lines_.size()), command_(command), context_(context), limit_(rate) {}

    // Runs the lines with one worker per client; returns when every line taken has ended.
    void Run(std::vector<TWorker>& workers) {
        started_ = TSteadyClock::now();
        std::vector<std::thread> threads;
        for (auto& worker : workers) {
            threads.emplace_back([this, &worker] { Work(worker); });
        }
        std::thread progress;
        if (context_.err_is_terminal) {
            progress = std::thread([this] { ShowProgress(); });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        progress_wake_.notify_all();
        if (progress.joinable()) {
            progress.join();
        }
    }

    std::size_t total() const { return lines_.size(); }
    std::size_t done() const { return done_; }
    bool all_ok() const { return ok_ == lines_.size(); }

private:
    // Each worker sends its lines while its TSignAhead signs the next one. A line's timestamp
    // is written when it is signed, so it is older than its sending by at most one exchange
    // (and, under a rate cap, the wait for its slot): seconds at worst, well within what the
    // gateway accepts.
    void Work(TWorker& worker) {
        TSignAhead ahead([this, &worker] { return PrepareNext(worker); });
        while (std::optional<TPending> pending = ahead.Take()) {
            if (!Pass(pending->index, pending->call.has_value())) {
                return;
            }
            TOutcome outcome = pending->call ? SendLine(worker, *pending) : std::move(pending->outcome);
            Finish(pending->index, std::move(outcome));
        }
    }

    // Whether the line goes on to be sent (taking its slot of the rate first) or, when it is
    // not to be sent, to be reported. Until Ctrl-C every line does. After it, only a line that
    // a later line has passed already (another worker's, taken after this one but sent first):
    // the lines run stay the input's first ones, with no gap, and every other line taken and
    // signed is neither sent, nor journaled, nor printed.
    bool Pass(std::size_t index, bool sends) {
        const TSteadyClock::time_point slot = sends ? limit_.Take() : TSteadyClock::time_point::min();
        const bool in_time = TRateLimit::WaitFor(slot, true);
        {
            std::lock_guard lock(pass_mutex_);
            if (gInterrupted && index >= passed_end_) {
                return false;
            }
            passed_end_ = std::max(passed_end_, index + 1);
        }
        return in_time || TRateLimit::WaitFor(slot, false);
    }

    // Takes the next line and prepares it on the worker's client: read, checked and signed.
    std::optional<TPending> PrepareNext(TWorker& worker) {
        if (gInterrupted) {
            return std::nullopt;
        }
        const std::size_t index = next_++;
        if (index >= lines_.size()) {
            return std::nullopt;
        }
        const TLine& line = lines_[index];
        TPending pending{.index = index};
        pending.outcome.done = true;
        auto refuse = [&](const TOperation* operation, const std::string& message) {
            pending.outcome.report = Dump(ErrorReport(line, operation, "input", message, false, nullptr));
            return pending;
        };
        TJson input;
        try {
            input = ParseBoundedJson(line.text);
        } catch (const TJson::exception& e) {
            return refuse(nullptr, NotJsonMessage("the line", e.what()));
        }
        if (!input.is_object()) {
            return refuse(nullptr, "not a JSON object");
        }
        const auto op = input.find("op");
        if (op == input.end() || !op->is_string()) {
            return refuse(nullptr, "no \"op\": the line names no operation");
        }
        const std::string name = op->get<std::string>();
        const TOperation* operation = FindCliOperation(name);
        if (!operation) {
            std::vector<std::string> names;
            for (const auto& known : TradeOperations()) {
                names.emplace_back(known.name);
                if (const std::string_view alias = AliasOf(known); !alias.empty()) {
                    names.emplace_back(alias);
                }
            }
            const std::string nearest = Nearest(name, names);
            return refuse(nullptr, "unknown operation '" + name + "'" +
                                       (nearest.empty() ? "" : "; did you mean " + nearest + "?"));
        }
        TTradeArgs args = operation->NewArgs();
        for (const auto& [key, value] : input.items()) {
            if (key == "op") {
                continue;
            }
            const TParam* param = operation->FindParam(key);
            if (!param || !param->IsArgument()) {
                return refuse(operation, std::string(operation->name) + " has no parameter " + key);
            }
            if (!value.is_string()) {
                return refuse(operation, "the value of " + key + " must be a JSON string");
            }
            ArgumentOf(args, *param) = value.get<std::string>();
        }

        const auto now = context_.clock ? context_.clock() : std::chrono::system_clock::now();
        TimestampOf(args) = command_.options.timestamp.value_or(FormatTimestamp(now));
        pending.operation = operation;
        // Typing errors are refused before anything is sent, as for an operation of its own.
        if (const auto refusal = CheckLocally(*operation, args)) {
            pending.outcome = Failure(line, operation, ErrorKindName(TErrorKind::Argument), *refusal, false, nullptr);
            return pending;
        }
        try {
            pending.call = worker.client->Prepare(args);
        } catch (const EAliPayError& e) {
            pending.outcome =
                Failure(line, operation, ErrorKindName(e.kind()), e.what(), e.may_have_reached_gateway(), nullptr);
        } catch (const std::exception& e) {
            pending.outcome = Failure(line, operation, ErrorKindName(TErrorKind::Other), e.what(), false, nullptr);
        }
        return pending;
    }

    TOutcome SendLine(TWorker& worker, const TPending& pending) {
        const TLine& line = lines_[pending.index];
        std::string kind, message;
        bool may_have_reached = true;
        worker.capture->answer = nullptr;
        try {
            if (worker.client->Run(*pending.call)) {
                TOutcome outcome{.done = true, .ok = true};
                nlohmann::ordered_json report;
                report["line"] = line.number;
                report["op"] = pending.operation->name;
                report["ok"] = true;
                report["may_have_reached_gateway"] = true;
                report["answer"] = worker.capture->answer;
                outcome.report = Dump(report);
                return outcome;
            }
            kind = "blank answer";
            message = "the gateway's answer was blank";
        } catch (const EAliPayError& e) {
            kind = ErrorKindName(e.kind());
            message = e.what();
            may_have_reached = e.may_have_reached_gateway();
        } catch (const std::exception& e) {
            kind = ErrorKindName(TErrorKind::Other);
            message = e.what();
        }
        return Failure(line, pending.operation, kind, message, may_have_reached, worker.capture->answer);
    }

    static TOutcome Failure(const TLine& line, const TOperation* operation, std::string_view kind,
                            const std::string& message, bool may_have_reached, const TJson& answer) {
        return {.done = true,
                .ok = false,
                .report = Dump(ErrorReport(line, operation, kind, message, may_have_reached, answer))};
    }

    // Notes the line's outcome and prints every outcome that is next in the input's order.
    void Finish(std::size_t index, TOutcome outcome) {
        std::lock_guard lock(mutex_);
        ++done_;
        ok_ += outcome.ok ? 1 : 0;
        outcomes_[index] = std::move(outcome);
        bool printed = false;
        while (printed_ < outcomes_.size() && outcomes_[printed_].done) {
            TOutcome& next = outcomes_[printed_++];
            context_.out << (context_.out_is_terminal ? EscapeControls(next.report) : next.report) << '\n';
            next.report.clear();
            printed = true;
        }
        if (printed) {
            context_.out.flush();
        }
    }

    // One line on standard error, redrawn in place: "[#####     ] 523/10000  412/s  0:23 left".
    void ShowProgress() {
        std::unique_lock lock(mutex_);
        for (;;) {
            const bool finished = finished_;
            const std::size_t done = done_;
            lock.unlock();
            const double seconds = std::chrono::duration<double>(TSteadyClock::now() - started_).count();
            const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
            constexpr std::size_t kWidth = 30;
            const std::size_t filled = lines_.empty() ? kWidth : done * kWidth / lines_.size();
            std::string bar = "\r\x1b[K[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] " +
                              std::to_string(done) + "/" + std::to_string(lines_.size());
            char figures[64];
            std::snprintf(figures, sizeof figures, "  %.0f/s", rate);
            bar += figures;
            if (rate > 0 && done < lines_.size()) {
                const auto left = static_cast<long long>(static_cast<double>(lines_.size() - done) / rate + 0.5);
                std::snprintf(figures, sizeof figures, "  %lld:%02lld left", left / 60, left % 60);
                bar += figures;
            }
            context_.err << bar << (finished ? "\n" : "") << std::flush;
            lock.lock();
            if (finished) {
                return;
            }
            progress_wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return finished_; });
        }
    }

    const std::vector<TLine> lines_;
    std::vector<TOutcome> outcomes_;
    const TCommand& command_;
    const TCliContext& context_;
    TRateLimit limit_;
    std::atomic<std::size_t> next_{0}; // the next line to take
    std::mutex pass_mutex_;
    std::size_t passed_end_ = 0; // one past the last line that passed on to be sent or reported
    std::mutex mutex_;           // outcomes_, printed_, done_, ok_, finished_ and the output
    std::condition_variable progress_wake_;
    std::size_t printed_ = 0;
    std::size_t done_ = 0;
    std::size_t ok_ = 0;
    bool finished_ = false;
    TSteadyClock::time_point started_{};
};

// The lines of in that hold more than white space, numbered as in the input.
std::vector<TLine> ReadLines(std::istream& in) {
    std::vector<TLine> lines;
    std::string text;
    for (std::size_t number = 1; std::getline(in, text); ++number) {
        if (text.find_first_not_of(" \t\r") != std::string::npos) {
            lines.push_back({number, std::move(text)});
        }
    }
    return lines;
}

} // namespace

int RunBatch(const TArgs& args, const TCliContext& context) {
    const TBatchArgs parsed = BatchArgsOf(args);
    std::vector<std::unique_ptr<TAliPay>> clients;
    std::vector<TLine> lines;
    try {
        const auto& options = parsed.command.options;
        if (parsed.input == "-" && (options.private_key == "-" || options.public_key == "-")) {
            throw TUsageError("standard input holds the lines: give the keys as files");
        }
        std::ifstream file;
        if (parsed.input != "-") {
            file.open(parsed.input);
            if (!file) {
                throw TUsageError("cannot read " + parsed.input);
            }
        }
        // The clients first: a key given as "-" is read from standard input before the lines of a FILE.
        try {
            clients = CreateClients(parsed.command, context, parsed.jobs);
        } catch (const EAliPayError& e) {
            context.err << "f2fpay: " << e.what() << '\n';
            if (const std::string hint = HintFor(e, "", ""); !hint.empty()) {
                context.err << "f2fpay: " << hint << '\n';
            }
            return kExitUsage;
        }
        lines = ReadLines(parsed.input == "-" ? context.in : file);
    } catch (const TUsageError&) {
        throw;
    } catch (const std::exception& e) {
        context.err << "f2fpay: " << e.what() << '\n';
        return kExitUsage;
    }
    clients.resize(std::max<std::size_t>(1, std::min(clients.size(), lines.size())));
    const auto journal =
        OpenJournal(JournalSetting(parsed.command.options, context), parsed.command.no_journal, context);
    const double rate = parsed.rate.value_or(IsLoopbackGateway(clients.front()->GatewayUrl()) ? 0 : kDefaultRemoteRate);
    std::vector<TWorker> workers;
    for (auto& client : clients) {
        auto capture = std::make_shared<TAnswerCapture>(std::make_shared<journal::TRecorder>(journal));
        client->SetObserver(capture);
        workers.push_back({std::move(client), std::move(capture)});
    }

    TInterruptGuard interrupts;
    TBatch batch(std::move(lines), parsed.command, context, rate);
    batch.Run(workers);
    if (gInterrupted && batch.done() < batch.total()) {
        context.err << "f2fpay: interrupted: " << batch.done() << " of " << batch.total()
                    << " lines run and printed; the others were not sent\n";
    }
    return batch.all_ok() ? kExitSuccess : kExitFailure;
}

} // namespace f2fpay::cli
