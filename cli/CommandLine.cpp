#include "CommandLine.h"

#include <cctype>
#include <cstdlib>

#include "AliPay.h"
#include "Commands.h"
#include "Suggest.h"

namespace f2fpay::cli {
namespace {

constexpr long kMaxWaitSeconds = 24 * 3600;

const TOptionEntry kHelpOption{.name = "help", .value = TValue::None, .meaning = "show this help"};

// A long option is "--" and a letter. "-" alone (standard input) and a PEM text, which begins
// with five hyphens, are values.
bool IsLongOption(std::string_view token) {
    return token.size() > 2 && token.starts_with("--") && std::isalpha(static_cast<unsigned char>(token[2]));
}

// Whether --name, before the command word is known, stands alone: a switch of some command,
// or one whose value is only ever given after "=". Any other takes the next word as its value.
bool StandsAlone(std::string_view name) {
    if (name == kHelpOption.name) {
        return true;
    }
    for (const auto& command : Commands()) {
        if (const TOptionEntry* option = FindOption(command, name); option && option->value != TValue::Required) {
            return true;
        }
    }
    return false;
}

// The options of a command line that names no command: the common ones and the operations'
// switches (a command line of options alone only asks for the help, or is a mistake).
const TOptionEntry* GlobalOption(std::string_view name) {
    if (const TOptionEntry* option = FindCommonOption(name)) {
        return option;
    }
    for (const auto& option : OperationSwitches()) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

std::vector<std::string> KnownNames(const TCommandEntry* command) {
    std::vector<std::string> names{"--help"};
    if (command) {
        for (const TOptionEntry* option : OptionsOf(*command)) {
            names.push_back("--" + std::string(option->name));
        }
    } else {
        for (const auto& option : CommonOptions()) {
            names.push_back("--" + std::string(option.name));
        }
        for (const auto& option : OperationSwitches()) {
            names.push_back("--" + std::string(option.name));
        }
    }
    return names;
}

// "a", "a and b", "a, b and c".
std::string JoinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        joined += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return joined;
}

[[noreturn]] void Unknown(const TCommandEntry* command, const std::string& name) {
    const std::string nearest = Nearest("--" + name, KnownNames(command));
    if (!command) {
        throw EUsageError("unknown option --" + name, std::string(), nearest);
    }
    // An option of a few other commands (not an operation's parameter) says whose it is.
    std::vector<std::string> owners;
    for (const auto& other : Commands()) {
        for (const auto& option : other.options) {
            if (option.name == name && !option.parameter) {
                owners.emplace_back(other.name);
            }
        }
    }
    const std::string where(command->name);
    if (!owners.empty() && owners.size() <= 3) {
        throw EUsageError("--" + name + " is an option of " + JoinNames(owners) + " only", where);
    }
    throw EUsageError(where + (command->operation ? " has no parameter --" : " has no option --") + name, where,
                      nearest);
}

} // namespace

const std::vector<TOptionEntry>& CommonOptions() {
    static const std::vector<TOptionEntry> options = {
        {.name = "gateway",
         .placeholder = "URL",
         .meaning = std::string("the gateway's https:// address (default: ") + kProductionGateway + ")",
         .variable = "F2FPAY_GATEWAY",
         .member = &TCommonOptions::gateway},
        {.name = "ca-file",
         .placeholder = "PATH",
         .meaning = "PEM file of trusted root certificates (default: the system's)",
         .complete = kCompleteFile,
         .variable = "F2FPAY_CA_FILE",
         .member = &TCommonOptions::ca_file},
        {.name = "app-id",
         .placeholder = "ID",
         .meaning = "the application's id",
         .variable = "F2FPAY_APP_ID",
         .member = &TCommonOptions::app_id},
        {.name = "private-key",
         .placeholder = "KEY",
         .meaning = "the application's private key",
         .complete = kCompleteFile,
         .variable = "F2FPAY_PRIVATE_KEY",
         .member = &TCommonOptions::private_key},
        {.name = "public-key",
         .placeholder = "KEY",
         .meaning = "the gateway's public key",
         .complete = kCompleteFile,
         .variable = "F2FPAY_PUBLIC_KEY",
         .member = &TCommonOptions::public_key},
        {.name = "app-cert",
         .placeholder = "CERT",
         .meaning = "certificate mode: the application's public key certificate",
         .complete = kCompleteFile,
         .variable = "F2FPAY_APP_CERT",
         .member = &TCommonOptions::app_cert},
        {.name = "gateway-cert",
         .placeholder = "CERT",
         .meaning = "certificate mode: the gateway's public key certificate",
         .complete = kCompleteFile,
         .variable = "F2FPAY_GATEWAY_CERT",
         .member = &TCommonOptions::gateway_cert},
        {.name = "root-cert",
         .placeholder = "CERT",
         .meaning = "certificate mode: the platform's root certificate bundle",
         .complete = kCompleteFile,
         .variable = "F2FPAY_ROOT_CERT",
         .member = &TCommonOptions::root_cert},
        {.name = "charset",
         .placeholder = "CHARSET",
         .meaning = "request charset, utf-8 or gbk (default: utf-8)",
         .complete = "utf-8 gbk",
         .member = &TCommonOptions::charset},
        {.name = "sign-type",
         .placeholder = "TYPE",
         .meaning = "signature type, RSA or RSA2 (default: RSA2)",
         .complete = "RSA RSA2",
         .member = &TCommonOptions::sign_type},
        {.name = "version",
         .placeholder = "VERSION",
         .meaning = "interface version (default: 1.0)",
         .member = &TCommonOptions::version},
        {.name = "timestamp",
         .placeholder = "TIME",
         .meaning = "time of the request, yyyy-mm-dd hh:nn:ss, sent as given (default: now, in Beijing time, UTC+8)",
         .member = &TCommonOptions::timestamp},
        {.name = "connect-timeout",
         .placeholder = "SECONDS",
         .meaning = "give up connecting after this long (default: 15)",
         .member = &TCommonOptions::connect_timeout},
        {.name = "timeout",
         .placeholder = "SECONDS",
         .meaning = "give up the whole exchange after this long (default: 60)",
         .member = &TCommonOptions::timeout},
        {.name = "app_auth_token",
         .placeholder = "TOKEN",
         .meaning = "act for the merchant that granted this app_auth_token (a service provider's application)",
         .variable = "F2FPAY_APP_AUTH_TOKEN",
         .member = &TCommonOptions::app_auth_token},
        {.name = "auth_app_id",
         .placeholder = "ID",
         .meaning = "the app id of the merchant the app_auth_token acts for, recorded in the journal",
         .variable = "F2FPAY_AUTH_APP_ID",
         .member = &TCommonOptions::auth_app_id},
        {.name = "profile",
         .placeholder = "NAME",
         .meaning = "the profile of ~/.config/f2fpay/config whose settings stand in for options and variables "
                    "not given",
         .variable = "F2FPAY_PROFILE",
         .member = &TCommonOptions::profile},
        {.name = "color",
         .placeholder = "WHEN",
         .meaning = "colour the answer: auto (on a terminal, unless NO_COLOR is set), always or never",
         .complete = "auto always never",
         .member = &TCommonOptions::color},
        {.name = "journal",
         .placeholder = "FILE",
         .meaning = "the journal of exchanges (default: $XDG_DATA_HOME/f2fpay/journal.sqlite)",
         .complete = kCompleteFile,
         .variable = "F2FPAY_JOURNAL",
         .member = &TCommonOptions::journal},
    };
    return options;
}

const TOptionEntry* FindCommonOption(std::string_view name) {
    for (const auto& option : CommonOptions()) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

std::vector<std::string_view> AllCommonOptions() {
    std::vector<std::string_view> names;
    for (const auto& option : CommonOptions()) {
        names.push_back(option.name);
    }
    return names;
}

std::optional<std::string> TArgs::Value(std::string_view name) const {
    const auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// "-o" after the command word as its option's long form "--out"; any other argument as it is.
std::string LongFormOf(const TCommandEntry* command, const std::string& arg) {
    if (command && arg.size() == 2 && arg[0] == '-' && arg[1] != '-') {
        for (const TOptionEntry* option : OptionsOf(*command)) {
            if (option->letter == arg[1]) {
                return "--" + std::string(option->name);
            }
        }
    }
    return arg;
}

TArgs ParseArgs(const std::vector<std::string>& args) {
    // The command word: the first word that is not the value of an option before it.
    std::size_t at = args.size();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (IsLongOption(arg)) {
            if (arg.find('=') == std::string::npos && !StandsAlone(std::string_view(arg).substr(2)) &&
                i + 1 < args.size() && !IsLongOption(args[i + 1])) {
                ++i;
            }
        } else if (arg.size() < 2 || arg.front() != '-') {
            at = i;
            break;
        }
    }
    TArgs parsed;
    if (at < args.size()) {
        parsed.command = FindCommand(args[at]);
        if (!parsed.command) {
            throw EUsageError("unknown command '" + args[at] + "'", std::string(), Nearest(args[at], CommandWords()));
        }
    }
    const TCommandEntry* command = parsed.command;
    const std::string where = command ? std::string(command->name) : std::string();

    // Every other argument, in order, against the options of the command.
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i == at) {
            continue;
        }
        const std::string arg = i > at ? LongFormOf(command, args[i]) : args[i];
        if (arg == "-h") {
            parsed.switches.emplace(kHelpOption.name);
            continue;
        }
        if (!IsLongOption(arg)) {
            if (arg.size() > 1 && arg.front() == '-') {
                throw EUsageError("unknown option " + arg, where);
            }
            parsed.words.push_back(arg);
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const TOptionEntry* option = name == kHelpOption.name ? &kHelpOption
                                     : command                ? FindOption(*command, name)
                                                              : GlobalOption(name);
        if (!option) {
            Unknown(command, name);
        }
        if (!seen.insert(name).second) {
            throw EUsageError("--" + name + " is given more than once", where);
        }
        if (option->value == TValue::None || (option->value == TValue::Optional && equals == std::string::npos)) {
            if (equals != std::string::npos) {
                throw EUsageError("--" + name + " takes no value", where);
            }
            parsed.switches.insert(name);
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size() && i + 1 != at && !IsLongOption(args[i + 1])) {
            value = args[++i];
        } else {
            // The next word is an option: taking it as the value would hide a mistake. A value that
            // begins with "--" can be given as --name=VALUE.
            throw EUsageError("missing value for --" + name, where);
        }
        if (option->member) {
            parsed.common.*option->member = std::move(value);
        } else {
            parsed.values[name] = std::move(value);
        }
    }
    return parsed;
}

TCommand OperationCommand(const TArgs& args) {
    TCommand command;
    command.operation = args.command->operation;
    command.options = args.common;
    if (!args.words.empty()) {
        throw EUsageError("unexpected argument '" + args.words.front() + "'");
    }
    command.verbose = args.Has("verbose");
    command.no_journal = args.Has("no-journal");
    command.json = args.Has("json");
    command.pretty = args.Has("pretty");
    command.qr = args.Has("qr");
    if (args.switches.contains("wait")) {
        command.wait = kDefaultWait;
    }
    for (const auto& [name, value] : args.values) {
        if (name == "wait") {
            char* end = nullptr;
            const long seconds = value.empty() ? -1 : std::strtol(value.c_str(), &end, 10);
            if (seconds < 1 || seconds > kMaxWaitSeconds || *end != '\0' ||
                !std::isdigit(static_cast<unsigned char>(value.front()))) {
                throw EUsageError("--wait takes a whole number of seconds from 1 to " +
                                  std::to_string(kMaxWaitSeconds));
            }
            command.wait = std::chrono::seconds(seconds);
        } else {
            command.params[name] = value;
        }
    }
    return command;
}

bool IsDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    const int month = (text[5] - '0') * 10 + (text[6] - '0');
    const int day = (text[8] - '0') * 10 + (text[9] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

} // namespace f2fpay::cli
