#include "NotifyTools.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "BoundedInput.h"
#include "Error.h"
#include "Handlers.h"
#include "Hints.h"
#include "History.h"
#include "Journal.h"
#include "Listener.h"

namespace f2fpay::cli {
namespace {

// A setting of the command line: the option, else its variable, else the profile's; empty when none.
std::string Setting(const TArgs& args, std::string_view name, const TCliContext& context) {
    return CommonSetting(args.common, name, context).value_or("");
}

TNotificationVerifier MakeVerifier(const TArgs& args, const TCliContext& context) {
    return TNotificationVerifier(Setting(args, "app-id", context), Setting(args, "public-key", context));
}

// SIGINT, SIGTERM and SIGHUP blocked in the calling thread (and the threads it starts) while
// it lives.
struct TStopSignals {
    sigset_t set;
    sigset_t previous;
    TStopSignals() {
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, &previous);
    }
    ~TStopSignals() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;
};

} // namespace

int RunNotify(const TArgs& read, const TCliContext& context) {
    if (read.words.empty() || read.words.front() != "verify") {
        throw EUsageError("notify takes the command verify");
    }
    if (read.words.size() > 2) {
        throw EUsageError("notify verify takes one FILE at most");
    }
    // The settings are read before the body: a usage error (the profile) reads nothing.
    const std::string app_id = Setting(read, "app-id", context);
    const std::string public_key = Setting(read, "public-key", context);
    std::string body;
    const std::string source = read.words.size() == 1 ? "-" : read.words[1];
    // The largest notification, and the line end of the file it was saved to.
    try {
        body = source == "-" ? ReadStreamAtMost(context.in, kMaxNotificationBytes, "a notification", 2)
                             : ReadFileAtMost(source, kMaxNotificationBytes, "a notification", 2);
    } catch (const EInputError& e) {
        context.err << "f2fpay: " << e.what() << '\n';
        return kExitUsage;
    }
    // A body saved from a request often ends with the line end of the file it was saved to.
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) {
        body.pop_back();
    }
    try {
        const TNotificationVerifier verifier(app_id, public_key);
        const TNotification notification = verifier.Verify(body, read.Value("content-type").value_or(""));
        nlohmann::ordered_json fields = nlohmann::ordered_json::object();
        for (const auto& [name, value] : notification.fields) {
            fields[name] = value;
        }
        context.out << fields.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
        return kExitSuccess;
    } catch (const EAliPayError& e) {
        context.err << FailureLines(e);
        return e.kind() == TErrorKind::Argument || e.kind() == TErrorKind::Key ? kExitUsage : kExitFailure;
    }
}

int RunListen(const TArgs& read, const TCliContext& context) {
    if (!read.words.empty()) {
        throw EUsageError("unexpected argument '" + read.words.front() + "'");
    }
    TListenOptions options;
    if (const auto port = read.Value("port")) {
        char* end = nullptr;
        const long value = std::strtol(port->c_str(), &end, 10);
        if (port->empty() || *end != '\0' || value < 0 || value > 65535) {
            throw EUsageError("--port takes a port number from 0 to 65535");
        }
        options.port = static_cast<int>(value);
    }
    options.forward_url = read.Value("forward").value_or("");
    if (read.Value("forward") && !IsForwardUrl(options.forward_url)) {
        throw EUsageError("--forward takes a whole http:// or https:// URL with a host (no spaces)");
    }
    options.ca_file = Setting(read, "ca-file", context);
    options.terminal = context.out_is_terminal;

    // Ctrl-C, SIGTERM and SIGHUP are taken by a thread of their own, which stops the server (a
    // notification being handled is finished and answered first). They are blocked before any
    // thread starts (the journal's writer, the server's), so that none of those sees them.
    const TStopSignals stop_signals;
    std::shared_ptr<journal::TJournal> journal;
    if (read.Has("record") || read.common.journal) {
        journal = OpenJournal(JournalSetting(read.common, context), false, context);
        options.journal = journal.get();
    }

    std::unique_ptr<TNotificationListener> listener;
    try {
        listener = std::make_unique<TNotificationListener>(MakeVerifier(read, context), options,
                                                           [&context](const TListenEvent& event) {
                                                               context.out << event.json_line << '\n';
                                                               context.out.flush();
                                                           });
    } catch (const EAliPayError& e) {
        context.err << FailureLines(e);
        return kExitUsage;
    }
    int port = -1;
    try {
        port = listener->Bind();
    } catch (const std::exception& e) {
        context.err << "f2fpay: " << e.what() << '\n';
        return kExitUsage;
    }

    std::thread watcher([&] {
        int signal_number = 0;
        sigwait(&stop_signals.set, &signal_number);
        listener->Stop();
    });
    context.out << "listening: http://127.0.0.1:" << port << "/notify" << std::endl;
    listener->Serve();
    watcher.join();
    return kExitSuccess;
}

} // namespace f2fpay::cli
