// f2fpay batch: its command line, the signals that stop it, and the run from input to summary.
#include "Batch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <ostream>
#include <stop_token>
#include <thread>

#include "BatchInput.h"
#include "BatchReport.h"
#include "BatchRun.h"
#include "CommandLine.h"
#include "Handlers.h"
#include "Hints.h"
#include "History.h"
#include "Recorder.h"

namespace f2fpay::cli {
namespace {

constexpr std::size_t kDefaultJobs = 4;
constexpr std::size_t kMaxJobs = 64;
// Requests per second when the gateway is not on this machine and --rate is not given.
constexpr double kDefaultRemoteRate = 10;
// The slowest cap: one request a day. Below it the interval between requests would not fit
// the clock's duration.
constexpr double kMinRate = 1.0 / 86400;
constexpr double kMaxRate = 1e6;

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
        throw EUsageError("batch reads one FILE; unexpected argument '" + args.words[1] + "'");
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
            throw EUsageError("--jobs needs a whole number from 1 to " + std::to_string(kMaxJobs));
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
        if (used == 0 || used != value->size() || !(rate == 0 || (rate >= kMinRate && rate <= kMaxRate))) {
            throw EUsageError("--rate needs a number of requests per second from 0.0000116 (one a day) to "
                              "1000000, e.g. 10 or 2.5 (0: no cap)");
        }
        parsed.rate = rate;
    }
    return parsed;
}

// SIGINT, SIGTERM and SIGHUP, while the batch runs, request its stop instead of ending the
// program: they are blocked in every thread of the batch (the threads started after this
// inherit the mask) and taken by a thread of their own. The mask before is put back after.
class TStopSignals {
public:
    explicit TStopSignals(std::stop_source stop) : stop_(std::move(stop)) {
        sigemptyset(&signals_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&signals_, signal);
        }
        pthread_sigmask(SIG_BLOCK, &signals_, &before_);
        watcher_ = std::jthread([this](std::stop_token own) { Watch(own); });
    }
    ~TStopSignals() {
        watcher_.request_stop();
        watcher_.join();
        // A signal that came after the watcher's last look ends the program as it would have.
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // The signal that requested the stop; 0 for none.
    int received() const { return received_; }

private:
    void Watch(std::stop_token own) {
        const timespec tick{.tv_sec = 0, .tv_nsec = 100'000'000};
        while (!own.stop_requested()) {
            const int signal = sigtimedwait(&signals_, nullptr, &tick);
            if (signal > 0 && received_ == 0) {
                received_ = signal;
                stop_.request_stop();
            }
        }
    }

    std::stop_source stop_;
    sigset_t signals_{};
    sigset_t before_{};
    std::atomic<int> received_{0};
    std::jthread watcher_; // last: started once the members above are made
};

const char* SignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

// The input's size when it is a regular file; nothing otherwise (a pipe, a terminal).
std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
    struct stat status {};
    if (path == "-" || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

} // namespace

int RunBatch(const TArgs& args, const TCliContext& context) {
    const TBatchArgs parsed = BatchArgsOf(args);
    // Before any thread is started (the journal's writer among them), so that all of them block
    // the signals.
    std::stop_source stop;
    TStopSignals signals(stop);
    std::vector<std::unique_ptr<TAliPay>> clients;
    // The program's standard input and a FILE are read so that a stop ends a read that waits
    // (a pipe, a terminal); another stream (in-process use) is read as it is.
    std::unique_ptr<TStoppableInput> input;
    try {
        const auto& options = parsed.command.options;
        if (parsed.input == "-" && (options.private_key == "-" || options.public_key == "-")) {
            throw EUsageError("standard input holds the lines: give the keys as files");
        }
        if (parsed.input != "-") {
            const int fd = ::open(parsed.input.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                throw EUsageError("cannot read " + parsed.input + ": " + std::strerror(errno));
            }
            input = std::make_unique<TStoppableInput>(fd, stop.get_token());
            struct stat status {};
            if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
                throw EUsageError(parsed.input + " is a folder, not a file of lines");
            }
        } else if (&context.in == &std::cin) {
            if (const int fd = ::dup(STDIN_FILENO); fd >= 0) {
                input = std::make_unique<TStoppableInput>(fd, stop.get_token());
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
    } catch (const EUsageError&) {
        throw;
    } catch (const std::exception& e) {
        context.err << "f2fpay: " << e.what() << '\n';
        return kExitUsage;
    }
    const auto journal =
        OpenJournal(JournalSetting(parsed.command.options, context), parsed.command.no_journal, context);
    const double rate = parsed.rate.value_or(IsLoopbackGateway(clients.front()->GatewayUrl()) ? 0 : kDefaultRemoteRate);
    std::vector<TWorker> workers;
    for (auto& client : clients) {
        auto capture = std::make_shared<TAnswerCapture>(std::make_shared<journal::TRecorder>(journal));
        client->SetObserver(capture);
        workers.push_back({std::move(client), std::move(capture)});
    }

    std::istream stoppable(input.get());
    TLineReader reader(input ? stoppable : context.in);
    std::function<double()> fraction_read;
    if (const std::optional<std::uint64_t> size = RegularFileSize(parsed.input); size && *size > 0) {
        fraction_read = [&reader, size = *size] { return static_cast<double>(reader.bytes_read()) / size; };
    }
    const auto started = std::chrono::steady_clock::now();
    TReporter reporter(context, fraction_read);
    const TBatchSettings settings{.command = parsed.command, .context = context, .rate = rate};
    TBatchRun batch(reader, reporter, settings, stop.get_token());
    batch.Run(workers);
    reporter.EndProgress();

    const TBatchTotals totals = reporter.Totals();
    const bool complete = batch.input_ended() && !reader.failed();
    if (signals.received() != 0) {
        context.err << "f2fpay: interrupted by " << SignalName(signals.received()) << ": " << totals.lines
                    << (totals.lines == 1 ? " line" : " lines")
                    << " run and printed; the lines after them were not sent\n";
    } else if (reader.failed()) {
        context.err << "f2fpay: the input could not be read to its end; only the lines printed were run\n";
    }
    context.err << SummaryLine(totals, std::chrono::steady_clock::now() - started) << '\n';
    return complete && totals.ok == totals.lines ? kExitSuccess : kExitFailure;
}

} // namespace f2fpay::cli
