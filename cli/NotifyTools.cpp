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
#include "Listener.h"
#include "ToolArgs.h"

namespace f2fpay::cli {
namespace {

constexpr const char* kUsage =
    "Usage: f2fpay notify verify [--app-id ID] [--public-key KEY] [--content-type TYPE] [FILE | -]\n"
    "       f2fpay listen [--port N] [--forward URL] [--app-id ID] [--public-key KEY] [--ca-file PATH]\n"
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
    "                 endpoint, whose answer goes back to the gateway. Ctrl-C stops it.\n"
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

int Listen(const std::vector<std::string>& args, const TCliContext& context) {
    const TToolArgs read = ReadToolArgs(args, 1, {"port", "forward", "app-id", "public-key", "ca-file"});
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
    if (!options.forward_url.empty() && !options.forward_url.starts_with("http://") &&
        !options.forward_url.starts_with("https://")) {
        throw TToolUsageError("--forward takes an http:// or https:// URL");
    }
    options.ca_file = Setting(read, "ca-file", "F2FPAY_CA_FILE", context);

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

} // namespace

bool IsNotifyTool(const std::vector<std::string>& args) {
    return !args.empty() && (args[0] == "notify" || args[0] == "listen");
}

int RunNotifyTool(const std::vector<std::string>& args, const TCliContext& context) {
    try {
        if (ReadToolArgs(args, 1, {"port", "forward", "app-id", "public-key", "ca-file", "content-type"}).help) {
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
