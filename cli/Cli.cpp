#include "Cli.h"

#include <istream>
#include <ostream>

#include "AliPay.h"
#include "AnswerOutput.h"
#include "AnswerReader.h"
#include "CommandLine.h"
#include "Commands.h"
#include "Handlers.h"
#include "Hints.h"
#include "History.h"
#include "LocalChecks.h"
#include "Profiles.h"
#include "QrMatrix.h"
#include "Recorder.h"
#include "Secrets.h"
#include "Suggest.h"
#include "TerminalText.h"
#include "Usage.h"
#include "Version.h"
#include "Waiting.h"
#include "Wording.h"

namespace f2fpay::cli {
namespace {

constexpr std::string_view kFromStdin = "-";

// Seconds as given to --connect-timeout or --timeout, a positive decimal number.
std::chrono::milliseconds Seconds(const std::string& text, const char* option, const TOperation* operation) {
    std::size_t used = 0;
    double seconds = 0;
    try {
        seconds = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || !(seconds > 0) || seconds > 86400) {
        throw EUsageError(std::string("--") + option + " needs a number of seconds, e.g. 10 or 2.5", operation);
    }
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

// An option's value: given on the command line, else its variable, else the profile's setting.
std::optional<std::string> FindOptionValue(const TCommonOptions& options, std::string_view name, const TGetEnv& getenv,
                                           const TProfile& profile) {
    if (const TOptionEntry* option = FindCommonOption(name)) {
        if (const auto& given = options.*option->member) {
            return *given;
        }
        if (!option->variable.empty() && getenv) {
            if (auto value = getenv(std::string(option->variable))) {
                return *value;
            }
        }
    }
    if (const auto it = profile.values.find(name); it != profile.values.end()) {
        return it->second;
    }
    return std::nullopt;
}

// The profile the options choose; a usage error when it cannot be used.
TProfile ChosenProfile(const TCommonOptions& options, const TGetEnv& getenv, const TOperation* operation) {
    try {
        return LoadProfile(options.profile, getenv);
    } catch (const TProfileError& e) {
        throw EUsageError(e.what(), operation);
    }
}

TClientTexts ResolveTexts(const TCommand& command, const TGetEnv& getenv, std::ostream& err) {
    const TCommonOptions& o = command.options;
    const TProfile profile = ChosenProfile(o, getenv, command.operation);
    auto resolve = [&](std::string_view name, const char* fallback) {
        return FindOptionValue(o, name, getenv, profile).value_or(fallback);
    };
    TClientTexts texts;
    texts.app_id = resolve("app-id", "");
    texts.private_key = resolve("private-key", "");
    texts.public_key = resolve("public-key", "");
    // The three certificates together select certificate mode; there the gateway's public key
    // has no place (one left over in the environment is ignored, one given on the line refused).
    const auto app_cert = FindOptionValue(o, "app-cert", getenv, profile);
    const auto gateway_cert = FindOptionValue(o, "gateway-cert", getenv, profile);
    const auto root_cert = FindOptionValue(o, "root-cert", getenv, profile);
    if (app_cert || gateway_cert || root_cert) {
        if (!app_cert || !gateway_cert || !root_cert) {
            throw EUsageError("certificate mode needs all three of --app-cert, --gateway-cert and --root-cert",
                              command.operation);
        }
        if (o.public_key) {
            throw EUsageError("--public-key has no place in certificate mode (--app-cert, --gateway-cert, --root-cert)",
                              command.operation);
        }
        texts.certificates = TCertificateTexts{*app_cert, *gateway_cert, *root_cert};
        texts.public_key.clear();
    }
    texts.charset = resolve("charset", "utf-8");
    texts.sign_type = resolve("sign-type", "RSA2");
    texts.version = resolve("version", "1.0");
    texts.app_auth_token = resolve("app_auth_token", "");
    texts.auth_app_id = resolve("auth_app_id", "");
    if (const auto gateway = FindOptionValue(o, "gateway", getenv, profile)) {
        texts.settings.gateway_url = *gateway;
    } else {
        // Without sandbox.env or a profile, a trial run would quietly go to the real gateway.
        err << "f2fpay: no gateway set (--gateway, F2FPAY_GATEWAY or a profile): using the production gateway "
            << kProductionGateway << '\n';
        texts.settings.gateway_url = kProductionGateway;
    }
    texts.settings.ca_file = resolve("ca-file", "");
    for (const auto& [name, value] : {std::pair{"connect-timeout", &texts.settings.connect_timeout},
                                      std::pair{"timeout", &texts.settings.total_timeout}}) {
        if (const auto seconds = FindOptionValue(o, name, getenv, profile)) {
            *value = Seconds(*seconds, name, command.operation);
        }
    }
    if (!IsHttpsUrl(texts.settings.gateway_url)) {
        throw EUsageError("the gateway's address must begin with https://: " + texts.settings.gateway_url,
                          command.operation);
    }
    if (texts.private_key == kFromStdin && texts.public_key == kFromStdin) {
        throw EUsageError("only one of --private-key and --public-key can be read from standard input",
                          command.operation);
    }
    return texts;
}

// All of standard input; the line ends at its end are dropped, so that a piped path or bare
// key body reads the same as one given on the command line. Reading stops after the largest
// key text: an endless input is refused, not read on.
std::string ReadKey(std::istream& in) {
    std::string text(kMaxKeyTextBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxKeyTextBytes) {
        throw std::runtime_error("standard input holds more than 64 KiB: not a key");
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

void ReadKeysFromStdin(TClientTexts& texts, std::istream& in) {
    for (std::string* key : {&texts.private_key, &texts.public_key}) {
        if (*key == kFromStdin) {
            *key = ReadKey(in);
        }
    }
}

// The QR code of the precreate answer's qr_code, drawn with half blocks, and its text.
void PrintQrCode(const TJson& answer, std::ostream& out, bool terminal) {
    const std::string qr_code = MemberAsText(answer, "qr_code");
    if (qr_code.empty()) {
        throw std::runtime_error("the answer carries no qr_code");
    }
    out << RenderHalfBlocks(EncodeQr(qr_code)) << (terminal ? EscapeControls(qr_code) : qr_code) << '\n';
}

void PrintVerbose(const TPayResult& result, std::ostream& err) {
    if (!result.sign.empty() || !result.request.empty()) {
        err << "sign: " << result.sign << "\nrequest: " << result.request << '\n';
    }
}

// The failure's message as the client words it, then the English hint, when there is one. The
// message may carry texts of the answer (sub_msg, sub_code): escaped on a terminal.
int Fail(const TCliContext& context, const std::string& message, const std::string& hint = "") {
    context.err << "f2fpay: " << (context.err_is_terminal ? EscapeControls(message) : message) << '\n';
    if (!hint.empty()) {
        // A hint may quote the gateway's codes: escaped on a terminal like the message.
        context.err << "f2fpay: " << (context.err_is_terminal ? EscapeControls(hint) : hint) << '\n';
    }
    return kExitFailure;
}

// The answer as printed: on a terminal its control characters escaped, then in the style.
// Piped, it stays the bytes as received.
std::string ShownAnswer(const std::string& answer, const TOutputStyle& style, const TCliContext& context) {
    return FormatAnswer(context.out_is_terminal ? EscapeControls(answer, true) : answer, style);
}

// Whether a failure after sending leaves it open if the payment went through: anything but a
// definite answer of the gateway (10003, the buyer confirming, and system errors are not).
bool LeavesOutcomeOpen(const EAliPayError& error) {
    if (error.kind() != TErrorKind::GatewayCode) {
        return true;
    }
    const TGatewayCode& answer = error.gateway_code();
    return answer.code == "10003" || answer.code == "20000" || answer.sub_code == "ACQ.SYSTEM_ERROR";
}

// What a failure says about the request: refused before sending (2), never reached the gateway
// (5), or sent, or maybe sent, and failed (1).
int ExitStatusOf(const EAliPayError& error) {
    if (error.kind() == TErrorKind::NotSent) {
        return kExitUnreachable;
    }
    return error.may_have_reached_gateway() ? kExitFailure : kExitUsage;
}

TOutputStyle StyleOf(const TCommand& command, const TCliContext& context) {
    const std::string color = command.options.color.value_or("auto");
    if (color != "auto" && color != "always" && color != "never") {
        throw EUsageError("--color is auto, always or never", command.operation);
    }
    const auto no_color = context.getenv ? context.getenv("NO_COLOR") : std::nullopt;
    return ChooseStyle(command.json, command.pretty, color, context.out_is_terminal, no_color && !no_color->empty());
}

std::unique_ptr<TAliPay> NewClient(const TClientTexts& texts, const TCliContext& context) {
    std::unique_ptr<TAliPay> client =
        texts.certificates
            ? std::make_unique<TAliPay>(texts.app_id, texts.private_key, *texts.certificates, texts.charset,
                                        texts.sign_type, texts.version, texts.settings, context.transport)
            : std::make_unique<TAliPay>(texts.app_id, texts.private_key, texts.public_key, texts.charset,
                                        texts.sign_type, texts.version, texts.settings, context.transport);
    client->SetAppAuthToken(texts.app_auth_token, texts.auth_app_id);
    return client;
}

int Run(const TCommand& command, const TCliContext& context) {
    const TOutputStyle style = StyleOf(command, context);
    TClientTexts texts = ResolveTexts(command, context.getenv, context.err);
    const auto now = context.clock ? context.clock() : std::chrono::system_clock::now();
    const std::string timestamp = command.options.timestamp.value_or(FormatTimestamp(now));
    const TOperation& operation = *command.operation;
    TTradeArgs args = operation.NewArgs();
    TimestampOf(args) = timestamp;
    for (const auto& [name, value] : command.params) {
        ArgumentOf(args, *operation.FindParam(name)) = value;
    }
    const bool made_up_order_number = operation.new_order_number && !command.params.contains("out_trade_no");
    if (made_up_order_number) {
        ArgumentOf(args, *operation.FindParam("out_trade_no")) = FormatOrderNumber(now);
    }
    // Typing errors are refused before anything is sent; the gateway's checks stay the last word.
    if (const auto refusal = CheckLocally(operation, args)) {
        Fail(context, *refusal);
        return kExitUsage;
    }
    // The order number a payment may be looked up by, when it is uncertain whether it went through.
    const std::string order_number =
        operation.new_order_number ? ArgumentOf(args, *operation.FindParam("out_trade_no")) : std::string();
    try {
        ReadKeysFromStdin(texts, context.in);
    } catch (const EAliPayError& e) {
        return Fail(context, e.what(), HintFor(e, "", ""));
    } catch (const std::exception& e) {
        Fail(context, FailureMessage(e));
        return kExitUsage; // nothing was sent: the key could not be read
    }

    std::unique_ptr<TAliPay> client;
    try {
        client = NewClient(texts, context);
        ClearSecret(texts.private_key);
    } catch (const EAliPayError& e) {
        ClearSecret(texts.private_key);
        Fail(context, e.what(), HintFor(e, texts.settings.gateway_url, ""));
        return kExitUsage;
    } catch (const std::exception& e) {
        ClearSecret(texts.private_key);
        Fail(context, FailureMessage(e));
        return kExitUsage;
    }
    client->SetObserver(std::make_shared<journal::TRecorder>(
        OpenJournal(JournalSetting(command.options, context), command.no_journal, context)));
    if (made_up_order_number) {
        context.err << "out_trade_no: " << order_number << '\n';
    }

    bool answered = false;
    try {
        if (command.wait) {
            return RunWaiting(*client, args, *command.wait, command.qr, context,
                              [&](const std::string& answer) { return ShownAnswer(answer, style, context); });
        }
        answered = client->Run(args);
    } catch (const std::exception& e) {
        if (command.verbose) {
            PrintVerbose(client->PayResult(), context.err);
        }
        const std::string& response = client->PayResult().response;
        const auto* error = dynamic_cast<const EAliPayError*>(&e);
        if (!response.empty()) {
            // Only the gateway's refusal comes with an answer the client accepted.
            const bool accepted = error && error->kind() == TErrorKind::GatewayCode;
            PrintFailedAnswer(accepted                  ? ShownAnswer(response, style, context)
                              : context.err_is_terminal ? EscapeControls(response, true)
                                                        : response,
                              accepted, command.verbose, context.out, context.err);
        }
        const int status = error ? ExitStatusOf(*error) : kExitFailure;
        Fail(context, e.what(), error ? HintFor(*error, texts.settings.gateway_url, response) : "");
        if (status == kExitFailure && !order_number.empty() && (!error || LeavesOutcomeOpen(*error))) {
            context.err << "f2fpay: the request may have reached the gateway: " << QueryLaterHint(order_number)
                        << " before trying again\n";
        }
        return status;
    }
    if (command.verbose) {
        PrintVerbose(client->PayResult(), context.err);
    }
    if (!answered) {
        context.err << "f2fpay: the gateway's answer was blank\n";
        if (!order_number.empty()) {
            context.err << "f2fpay: " << QueryLaterHint(order_number) << " before trying again\n";
        }
        return kExitBlank;
    }
    context.out << ShownAnswer(client->PayResult().response, style, context) << '\n';
    if (command.qr) {
        try {
            // On the terminal, never after the JSON: `f2fpay precreate --qr ... | jq` reads only JSON.
            PrintQrCode(client->LastAnswer(), context.err, context.err_is_terminal);
        } catch (const std::exception& e) {
            return Fail(context, FailureMessage(e));
        }
    }
    return kExitSuccess;
}

} // namespace

TClientTexts ResolveClientTexts(const TCommand& command, const TCliContext& context) {
    TClientTexts texts = ResolveTexts(command, context.getenv, context.err);
    ReadKeysFromStdin(texts, context.in);
    return texts;
}

std::unique_ptr<TAliPay> CreateClient(const TCommand& command, const TCliContext& context) {
    return std::move(CreateClients(command, context, 1).front());
}

std::vector<std::unique_ptr<TAliPay>> CreateClients(const TCommand& command, const TCliContext& context,
                                                    std::size_t count) {
    TClientTexts texts = ResolveClientTexts(command, context);
    std::vector<std::unique_ptr<TAliPay>> clients;
    try {
        while (clients.size() < count) {
            clients.push_back(NewClient(texts, context));
        }
    } catch (...) {
        ClearSecret(texts.private_key);
        throw;
    }
    ClearSecret(texts.private_key);
    return clients;
}

std::optional<std::string> CommonSetting(const TCommonOptions& options, std::string_view name,
                                         const TCliContext& context) {
    return FindOptionValue(options, name, context.getenv, ChosenProfile(options, context.getenv, nullptr));
}

std::optional<std::string> JournalSetting(const TCommonOptions& options, const TCliContext& context) {
    if (options.journal) {
        return options.journal;
    }
    return CommonSetting(options, "journal", context);
}

int RunOperation(const TArgs& args, const TCliContext& context) {
    return Run(OperationCommand(args), context);
}

// f2fpay help [COMMAND]: the general help, or the command's.
int RunHelp(const TArgs& args, const TCliContext& context) {
    if (args.words.size() > 1) {
        throw EUsageError("help takes at most one command");
    }
    const TCommandEntry* command = nullptr;
    if (!args.words.empty()) {
        command = FindCommand(args.words.front());
        if (!command) {
            throw EUsageError("unknown command '" + args.words.front() + "'", "",
                              Nearest(args.words.front(), CommandWords()));
        }
    }
    context.out << HelpOf(command);
    return kExitSuccess;
}

// The tool's own version; --version is the gateway's interface version of a request.
int RunVersion(const TArgs& args, const TCliContext& context) {
    if (!args.words.empty()) {
        throw EUsageError("unexpected argument '" + args.words.front() + "'");
    }
    context.out << "f2fpay " << kVersion << '\n';
    return kExitSuccess;
}

int RunCli(const std::vector<std::string>& args, const TCliContext& context) {
    // The private key is in this process's memory: a crash must not write it to a core file.
    DisableCoreDumps();
    if (args.size() == 1 && args[0] == "-V") {
        context.out << "f2fpay " << kVersion << '\n';
        return kExitSuccess;
    }
    std::string running; // the command, once known: its help shows the usage
    try {
        const TArgs parsed = ParseArgs(args);
        if (parsed.command) {
            running = parsed.command->name;
        }
        if (parsed.help()) {
            context.out << HelpOf(parsed.command);
            return kExitSuccess;
        }
        if (!parsed.command) {
            throw EUsageError("no command given");
        }
        return parsed.command->handler(parsed, context);
    } catch (const EUsageError& e) {
        // One line: what is wrong, the name meant when it looks like a typo, where the help is.
        std::string command = e.command().empty() ? running : e.command();
        if (command == "help") {
            command.clear(); // the general help lists the commands
        }
        context.err << "f2fpay: " << e.what();
        if (!e.suggestion().empty()) {
            context.err << "; did you mean " << e.suggestion() << "?";
        }
        context.err << " (f2fpay help" << (command.empty() ? "" : " " + command) << " shows the usage)\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        // What a command did not report itself: a failure, said once, with its English line.
        const auto* error = dynamic_cast<const EAliPayError*>(&e);
        return Fail(context, FailureMessage(e), error ? HintFor(*error, "", "") : "");
    }
}

} // namespace f2fpay::cli
