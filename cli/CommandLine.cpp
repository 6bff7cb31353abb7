#include "CommandLine.h"

#include "AliPay.h"

#include <cctype>
#include <cstdlib>
#include <set>
#include <utility>

namespace f2fpay::cli {
namespace {

// The switches that take no value.
constexpr std::string_view kVerbose = "verbose";
constexpr std::string_view kHelp = "help";
constexpr std::string_view kQr = "qr";
constexpr std::string_view kJson = "json";
constexpr std::string_view kPretty = "pretty";
constexpr std::string_view kNoJournal = "no-journal";
// --wait alone, or --wait=SECONDS: its value is never the next word, which is an operation's.
constexpr std::string_view kWait = "wait";
constexpr long kMaxWaitSeconds = 24 * 3600;

bool WaitsForTheBuyer(const TOperation* operation) {
    return operation && (operation->name == "pay" || operation->name == "precreate");
}

bool IsSwitch(std::string_view name) {
    return name == kVerbose || name == kHelp || name == kQr || name == kJson || name == kPretty || name == kNoJournal;
}

// A long option is "--" and a letter. "-" alone (standard input) and a PEM text, which begins
// with five hyphens, are values.
bool IsLongOption(std::string_view token) {
    return token.size() > 2 && token.starts_with("--") && std::isalpha(static_cast<unsigned char>(token[2]));
}

const TOptionInfo* FindCommonOption(std::string_view name) {
    for (const auto& option : CommonOptions()) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

struct TNamedValue {
    std::string name;
    std::string value;
};

// The arguments split into switches, named values and the words between them. Errors are
// kept, not thrown, so that the first one can be reported with the operation's usage even
// when the operation stands after it.
struct TTokens {
    std::vector<std::string> switches;
    std::vector<TNamedValue> values;
    std::vector<std::string> words;
    std::optional<std::string> error;
    std::string suggestion; // the error's nearest known name, when it names an unknown one

    void Fail(std::string message, std::string nearest = {}) {
        if (!error) {
            error = std::move(message);
            suggestion = std::move(nearest);
        }
    }
};

// The --names an operation's command line accepts, for suggestions.
std::vector<std::string> OptionNames(const TOperation* operation) {
    std::vector<std::string> names;
    for (const auto& option : CommonOptions()) {
        names.push_back("--" + std::string(option.name));
    }
    for (std::string_view name : {kVerbose, kHelp, kJson, kPretty, kWait, kNoJournal}) {
        names.push_back("--" + std::string(name));
    }
    if (operation) {
        for (const auto& param : operation->params) {
            if (param.IsArgument()) {
                names.push_back("--" + std::string(param.name));
            }
        }
    }
    return names;
}

TTokens Tokenize(const std::vector<std::string>& args) {
    TTokens tokens;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h") {
            tokens.switches.emplace_back(kHelp);
            continue;
        }
        if (!IsLongOption(arg)) {
            if (arg.size() > 1 && arg.front() == '-') {
                tokens.Fail("unknown option " + arg);
            } else {
                tokens.words.push_back(arg);
            }
            continue;
        }
        const std::size_t equals = arg.find('=');
        std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (name == kWait && equals == std::string::npos) {
            tokens.switches.push_back(std::move(name));
            continue;
        }
        if (IsSwitch(name)) {
            if (equals != std::string::npos) {
                tokens.Fail("--" + name + " takes no value");
            }
            tokens.switches.push_back(std::move(name));
            continue;
        }
        if (equals != std::string::npos) {
            tokens.values.push_back({std::move(name), arg.substr(equals + 1)});
        } else if (i + 1 < args.size() && !IsLongOption(args[i + 1])) {
            tokens.values.push_back({std::move(name), args[++i]});
        } else {
            // The next word is an option: taking it as the value would hide a mistake. A value that
            // begins with "--" can be given as --name=VALUE.
            tokens.Fail("missing value for --" + name);
        }
    }
    return tokens;
}

} // namespace

const std::vector<TOptionInfo>& CommonOptions() {
    static const std::vector<TOptionInfo> options = {
        {"gateway", "F2FPAY_GATEWAY", "URL",
         std::string("the gateway's https:// address (default: ") + kProductionGateway + ")", &TCommonOptions::gateway},
        {"ca-file", "F2FPAY_CA_FILE", "PATH", "PEM file of trusted root certificates (default: the system's)",
         &TCommonOptions::ca_file},
        {"app-id", "F2FPAY_APP_ID", "ID", "the application's id", &TCommonOptions::app_id},
        {"private-key", "F2FPAY_PRIVATE_KEY", "KEY", "the application's private key", &TCommonOptions::private_key},
        {"public-key", "F2FPAY_PUBLIC_KEY", "KEY", "the gateway's public key", &TCommonOptions::public_key},
        {"app-cert", "F2FPAY_APP_CERT", "CERT", "certificate mode: the application's public key certificate",
         &TCommonOptions::app_cert},
        {"gateway-cert", "F2FPAY_GATEWAY_CERT", "CERT", "certificate mode: the gateway's public key certificate",
         &TCommonOptions::gateway_cert},
        {"root-cert", "F2FPAY_ROOT_CERT", "CERT", "certificate mode: the platform's root certificate bundle",
         &TCommonOptions::root_cert},
        {"charset", "", "CHARSET", "request charset, utf-8 or gbk (default: utf-8)", &TCommonOptions::charset},
        {"sign-type", "", "TYPE", "signature type, RSA or RSA2 (default: RSA2)", &TCommonOptions::sign_type},
        {"version", "", "VERSION", "interface version (default: 1.0)", &TCommonOptions::version},
        {"timestamp", "", "TIME",
         "time of the request, yyyy-mm-dd hh:nn:ss, sent as given (default: now, in Beijing time, UTC+8)",
         &TCommonOptions::timestamp},
        {"connect-timeout", "", "SECONDS", "give up connecting after this long (default: 15)",
         &TCommonOptions::connect_timeout},
        {"timeout", "", "SECONDS", "give up the whole exchange after this long (default: 60)",
         &TCommonOptions::timeout},
        {"profile", "F2FPAY_PROFILE", "NAME",
         "the profile of ~/.config/f2fpay/config whose settings stand in for options and variables not given",
         &TCommonOptions::profile},
        {"color", "", "WHEN", "colour the answer: auto (on a terminal, unless NO_COLOR is set), always or never",
         &TCommonOptions::color},
        {"journal", "F2FPAY_JOURNAL", "FILE",
         "the journal of exchanges (default: $XDG_DATA_HOME/f2fpay/journal.sqlite)", &TCommonOptions::journal},
    };
    return options;
}

TCommand ParseCommandLine(const std::vector<std::string>& args) {
    TTokens tokens = Tokenize(args);
    TCommand command;

    // The operation comes first: the other errors are shown with its usage.
    if (!tokens.words.empty()) {
        command.operation = FindCliOperation(tokens.words.front());
        if (!command.operation) {
            throw TUsageError("unknown operation '" + tokens.words.front() + "'", nullptr,
                              Nearest(tokens.words.front(), CommandWords()));
        }
    }
    const TOperation* operation = command.operation;
    if (tokens.words.size() > 1) {
        tokens.Fail("unexpected argument '" + tokens.words[1] + "'");
    }

    std::set<std::string, std::less<>> seen;
    auto note_once = [&](const std::string& name) {
        if (!seen.insert(name).second) {
            tokens.Fail("--" + name + " is given more than once");
        }
    };
    for (const auto& name : tokens.switches) {
        note_once(name);
        if (name == kVerbose) {
            command.verbose = true;
        } else if (name == kHelp) {
            command.help = true;
        } else if (name == kJson) {
            command.json = true;
        } else if (name == kPretty) {
            command.pretty = true;
        } else if (name == kNoJournal) {
            command.no_journal = true;
        } else if (name == kWait) {
            if (WaitsForTheBuyer(operation)) {
                command.wait = kDefaultWait;
            } else {
                tokens.Fail("--wait is an option of pay and precreate only");
            }
        } else if (operation && operation->name == "precreate") {
            command.qr = true;
        } else {
            tokens.Fail("--qr is an option of precreate only");
        }
    }
    for (auto& [name, value] : tokens.values) {
        note_once(name);
        if (name == kWait) {
            char* end = nullptr;
            const long seconds = value.empty() ? -1 : std::strtol(value.c_str(), &end, 10);
            if (!WaitsForTheBuyer(operation)) {
                tokens.Fail("--wait is an option of pay and precreate only");
            } else if (seconds < 1 || seconds > kMaxWaitSeconds || *end != '\0' ||
                       !std::isdigit(static_cast<unsigned char>(value.front()))) {
                tokens.Fail("--wait takes a whole number of seconds from 1 to " + std::to_string(kMaxWaitSeconds));
            } else {
                command.wait = std::chrono::seconds(seconds);
            }
        } else if (const TOptionInfo* option = FindCommonOption(name)) {
            command.options.*option->member = std::move(value);
        } else if (const TParam* param = operation ? operation->FindParam(name) : nullptr;
                   param && param->IsArgument()) {
            command.params[name] = std::move(value);
        } else if (operation) {
            tokens.Fail(std::string(operation->name) + " has no parameter --" + name,
                        Nearest("--" + name, OptionNames(operation)));
        } else {
            tokens.Fail("unknown option --" + name, Nearest("--" + name, OptionNames(nullptr)));
        }
    }

    if (tokens.error) {
        throw TUsageError(*tokens.error, operation, tokens.suggestion);
    }
    if (!operation && !command.help) {
        throw TUsageError("no operation given", nullptr);
    }
    return command;
}

} // namespace f2fpay::cli
