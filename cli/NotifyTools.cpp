#include "NotifyTools.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "Error.h"
#include "Handlers.h"
#include "Hints.h"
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

} // namespace

int RunNotify(const TArgs& read, const TCliContext& context) {
    if (read.words.empty() || read.words.front() != "verify") {
        throw TUsageError("notify takes the command verify");
    }
    if (read.words.size() > 2) {
        throw TUsageError("notify verify takes one FILE at most");
    }
    // The settings are read before the body: a usage error (the profile) reads nothing.
    const std::string app_id = Setting(read, "app-id", context);
    const std::string public_key = Setting(read, "public-key", context);
    std::string body;
    const std::string source = read.words.size() == 1 ? "-" : read.words[1];
    if (source == "-") {
        body.assign(std::istreambuf_iterator<char>(context.in), std::istreambuf_iterator<char>());
    } else {
        std::ifstream file(source, std::ios::binary);
        if (!file) {
            context.err << "f2fpay: cannot read " << source << '\n';
            return kExitUsage;
        }
        body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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
        throw TUsageError("unexpected argument '" + read.words.front() + "'");
    }
    TListenOptions options;
    if (const auto port = read.Value("port")) {
        char* end = nullptr;
        const long value = std::strtol(port->c_str(), &end, 10);
        if (port->empty() || *end != '\0' || value < 0 || value > 65535) {
            throw TUsageError("--port takes a port number from 0 to 65535");
        }
        options.port = static_cast<int>(value);
    }
    options.forward_url = read.Value("forward").value_or("");
    if (!options.forward_url.empty() && !options.forward_url.starts_with("http://") &&
        !options.forward_url.starts_with("https://")) {
        throw TUsageError("--forward takes an http:// or https:// URL");
    }
    options.ca_file = Setting(read, "ca-file", context);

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
        return kExitFailure;
    }

    // Ctrl-C and SIGTERM are taken by a thread of their own, which stops the server; the server's
    // threads, started after the mask is set, never see them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    std::thread watcher([&] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        listener->Stop();
    });
    context.out << "listening: http://127.0.0.1:" << port << "/notify" << std::endl;
    listener->Serve();
    watcher.join();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return kExitSuccess;
}

} // namespace f2fpay::cli
