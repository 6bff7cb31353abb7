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
#include "History.h"
#include "Journal.h"
#include "Listener.h"
#include "ToolArgs.h"

namespace f2fpay::cli {
namespace {

constexpr const char* kUsage =
    "Usage: f2fpay notify verify [--app-id ID] [--public-key KEY] [--content-type TYPE] [FILE | -]\n"
    "       f2fpay listen [--port N] [--forward URL] [--journal[=FILE]] [--app-id ID] [--public-key KEY]\n"
    "                     [--ca-file PATH]\n"
    "\n"
    "  notify verify  check one notification body as received (FILE, or standard input when FILE\n"
    "                 is - or not given): its signature under the gateway's public key and that it\n"
    "                 is for the application; prints its fields as JSON (exit 0), or why it was\n"
    "                 refused (exit 1)\n"
    "  listen         serve HTTP on 127.0.0.1 (port N, default a free one; the first line says\n"
    "                 \"listening: http://127.0.0.1:PORT/notify\"), verify every notification POSTed to\n"
    "                 it and print each as one JSON line (verified or refused, and why; a repeated\n"
    "                 notify_id is marked as a repeat); answer \"success\" only to verified ones. With\n"
    "                 --forward URL each verified notification is passed on unchanged to the shop's\n"
    "                 endpoint, whose answer goes back to the gateway; a repeated one carries the\n"
    "                 header X-F2fpay-Repeat: 1. With --journal each verified notification is\n"
    "                 recorded in the journal (F2FPAY_JOURNAL or the default one; =FILE another),\n"
    "                 settling the trade's open rows. A request over 64 KiB (body) or 16 KiB (head),\n"
    "                 or not whole within 10 s, is refused and reported too. Ctrl-C, SIGTERM or\n"
    "                 SIGHUP stops it after the notification in hand. A port in use is an error\n"
    "                 (exit 2).\n"
    "\n"
    "ID and KEY default to F2FPAY_APP_ID and F2FPAY_PUBLIC_KEY (the gateway's public key: a PEM file\n"
    "path, a PEM text or a bare Base64 body). TYPE is the Content-Type the body came with (default: a\n"
    "form; its charset parameter is used when the body names no charset).\n";

// An option's value, else its variable's, else empty.
std::string Setting(const TToolArgs& read, std::string_view option, const char* variable, const TCliContext& context) {
    if (const auto it = read.options.find(option); it != read.options.end()) {
        return it->second;
    }
    if (context.getenv) {
        if (auto value = context.getenv(variable)) {
            return *value;
        }
    }
    return {};
}

TNotificationVerifier MakeVerifier(const TToolArgs& read, const TCliContext& context) {
    return TNotificationVerifier(Setting(read, "app-id", "F2FPAY_APP_ID", context),
                                 Setting(read, "public-key", "F2FPAY_PUBLIC_KEY", context));
}

int Verify(const std::vector<std::string>& args, const TCliContext& context) {
    const TToolArgs read = ReadToolArgs(args, 2, {"app-id", "public-key", "content-type"});
    if (read.words.size() > 1) {
        throw TToolUsageError("notify verify takes one FILE at most");
    }
    std::string body;
    const std::string source = read.words.empty() ? "-" : read.words.front();
    // The largest notification, and the line end of the file it was saved to.
    try {
        body = source == "-" ? ReadStreamAtMost(context.in, kMaxNotificationBytes, "a notification", 2)
                             : ReadFileAtMost(source, kMaxNotificationBytes, "a notification", 2);
    } catch (const TInputError& e) {
        context.err << "f2fpay: " << e.what() << '\n';
        return kExitUsage;
    }
    // A body saved from a request often ends with the line end of the file it was saved to.
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) {
        body.pop_back();
    }
    try {
        const TNotificationVerifier verifier = MakeVerifier(read, context);
        const auto content_type = read.options.find("content-type");
        const TNotification notification =
            verifier.Verify(body, content_type == read.options.end() ? std::string() : content_type->second);
        nlohmann::ordered_json fields = nlohmann::ordered_json::object();
        for (const auto& [name, value] : notification.fields) {
            fields[name] = value;
        }
        context.out << fields.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
        return kExitSuccess;
    } catch (const EAliPayError& e) {
        context.err << "f2fpay: " << e.what() << '\n';
        return e.kind() == TErrorKind::Argument || e.kind() == TErrorKind::Key ? kExitUsage : kExitFailure;
    }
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

// Takes the switch --journal out of args (--journal=FILE stays an option): whether it was there.
bool TakeJournalSwitch(std::vector<std::string>& args) {
    const auto it = std::find(args.begin(), args.end(), "--journal");
    if (it == args.end()) {
        return false;
    }
    args.erase(it);
    return true;
}

int Listen(std::vector<std::string> args, const TCliContext& context) {
    const bool journal_switch = TakeJournalSwitch(args);
    const TToolArgs read = ReadToolArgs(args, 1, {"port", "forward", "app-id", "public-key", "ca-file", "journal"});
    if (journal_switch && read.options.contains("journal")) {
        throw TToolUsageError("--journal is given more than once");
    }
    if (!read.words.empty()) {
        throw TToolUsageError("unexpected argument '" + read.words.front() + "'");
    }
    TListenOptions options;
    if (const auto port = read.options.find("port"); port != read.options.end()) {
        char* end = nullptr;
        const long value = std::strtol(port->second.c_str(), &end, 10);
        if (port->second.empty() || *end != '\0' || value < 0 || value > 65535) {
            throw TToolUsageError("--port takes a port number from 0 to 65535");
        }
        options.port = static_cast<int>(value);
    }
    options.forward_url = Setting(read, "forward", "", context);
    if (read.options.contains("forward") && !IsForwardUrl(options.forward_url)) {
        throw TToolUsageError("--forward takes a whole http:// or https:// URL with a host (no spaces)");
    }
    options.ca_file = Setting(read, "ca-file", "F2FPAY_CA_FILE", context);
    options.terminal = context.out_is_terminal;

    // Ctrl-C, SIGTERM and SIGHUP are taken by a thread of their own, which stops the server (a
    // notification being handled is finished and answered first). They are blocked before any
    // thread starts (the journal's writer, the server's), so that none of those sees them.
    const TStopSignals stop_signals;
    std::shared_ptr<journal::TJournal> journal;
    if (journal_switch || read.options.contains("journal")) {
        journal = OpenJournal(Option(read, "journal"), false, context);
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
        context.err << "f2fpay: " << e.what() << '\n';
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

} // namespace

bool IsNotifyTool(const std::vector<std::string>& args) {
    return !args.empty() && (args[0] == "notify" || args[0] == "listen");
}

int RunNotifyTool(const std::vector<std::string>& args, const TCliContext& context) {
    try {
        std::vector<std::string> words = args;
        TakeJournalSwitch(words);
        if (ReadToolArgs(words, 1, {"port", "forward", "app-id", "public-key", "ca-file", "content-type", "journal"})
                .help) {
            context.out << kUsage;
            return kExitSuccess;
        }
        if (args[0] == "listen") {
            return Listen(args, context);
        }
        if (args.size() < 2 || args[1] != "verify") {
            throw TToolUsageError("notify takes the command verify");
        }
        return Verify(args, context);
    } catch (const TToolUsageError& e) {
        context.err << "f2fpay: " << e.what() << " (f2fpay " << args[0] << " --help shows the usage)\n";
        return kExitUsage;
    }
}

} // namespace f2fpay::cli
