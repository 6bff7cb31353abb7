// The command line read against the table of commands (Commands.h): the command word, its
// words, the common options and its own options. One parser and one usage error for every
// command; nothing here looks at the environment or runs anything.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Catalogue.h"

namespace f2fpay::cli {

// The common options as given on the command line; a missing one was not given.
struct TCommonOptions {
    std::optional<std::string> gateway;
    std::optional<std::string> ca_file;
    std::optional<std::string> app_id;
    std::optional<std::string> private_key;
    std::optional<std::string> public_key;
    std::optional<std::string> app_cert; // certificate mode: the three certificates
    std::optional<std::string> gateway_cert;
    std::optional<std::string> root_cert;
    std::optional<std::string> charset;
    std::optional<std::string> sign_type;
    std::optional<std::string> version;
    std::optional<std::string> timestamp;
    std::optional<std::string> connect_timeout; // seconds
    std::optional<std::string> timeout;         // seconds, the whole exchange
    std::optional<std::string> color;           // auto, always or never
    std::optional<std::string> journal;
    std::optional<std::string> profile; // the profile of the configuration file
    // Acting for another merchant: its app_auth_token (a secret) and the merchant's app id
    // (auth_app_id), which the journal records instead of the token.
    std::optional<std::string> app_auth_token;
    std::optional<std::string> auth_app_id;
};

// Whether an option takes a value: a switch, --name VALUE (or --name=VALUE), or a switch that
// may carry one as --name=VALUE only (its next word is never its value).
enum class TValue { None, Required, Optional };

// What the shells complete for an option's value: nothing, a file name, or one of words.
inline constexpr std::string_view kCompleteFile = "<file>";

// One option of a command, or a common option (then variable and member are set).
struct TOptionEntry {
    std::string_view name; // without the "--"
    TValue value = TValue::Required;
    std::string_view placeholder{}; // "N", "FILE"; empty for a switch
    std::string meaning{};          // one line of the help
    std::string_view complete{};    // kCompleteFile, or the words of its value "RSA RSA2"
    bool parameter = false;         // a parameter of a trade operation (from the catalogue)
    std::string_view variable{};    // the environment variable it may come from; empty: none
    char letter = 0;                // its one-letter form after the command word ("-o DIR"); 0: none
    std::optional<std::string> TCommonOptions::*member = nullptr;
};

// The common options, in the order the help lists them.
const std::vector<TOptionEntry>& CommonOptions();
const TOptionEntry* FindCommonOption(std::string_view name);
// The names of every common option, for a command that takes them all.
std::vector<std::string_view> AllCommonOptions();

struct TCommandEntry;

// A command line read: the command it names, its words (after its name, its action first) and
// its options, each given at most once.
struct TArgs {
    const TCommandEntry* command = nullptr; // nullptr: none named (only options were given)
    std::vector<std::string> words;
    TCommonOptions common;
    std::map<std::string, std::string, std::less<>> values; // the command's own options with a value
    std::set<std::string, std::less<>> switches;            // the command's own switches, "help" too

    bool Has(std::string_view name) const { return switches.contains(name) || values.contains(name); }
    std::optional<std::string> Value(std::string_view name) const;
    bool help() const { return switches.contains("help"); }
};

// A command line that cannot be run; nothing was done. command names the command whose help
// shows the usage (empty: the one being run, or the general help).
class EUsageError : public std::runtime_error {
public:
    explicit EUsageError(const std::string& message, std::string command = {}, std::string suggestion = {})
        : std::runtime_error(message), command_(std::move(command)), suggestion_(std::move(suggestion)) {}
    EUsageError(const std::string& message, const TOperation* operation, std::string suggestion = {})
        : EUsageError(message, operation ? std::string(operation->name) : std::string(), std::move(suggestion)) {}
    const std::string& command() const { return command_; }
    // The known name nearest to a mistyped one ("query", "--out_trade_no"); empty when none is near.
    const std::string& suggestion() const { return suggestion_; }

private:
    std::string command_;
    std::string suggestion_;
};

// Reads the arguments after the program name against the table of commands. Accepts
// "--name VALUE" and "--name=VALUE", options before or after the command word; a value is
// passed as given. Throws EUsageError for an unknown command or option, a missing value, a
// value given to a switch, or an option given twice.
TArgs ParseArgs(const std::vector<std::string>& args);

// The wait of a bare --wait: five queries five seconds apart.
inline constexpr std::chrono::seconds kDefaultWait{25};

// Parameter values by name; a name that is missing was not given (an empty value was given).
using TParamValues = std::map<std::string, std::string, std::less<>>;

// A trade operation's command line, typed.
struct TCommand {
    const TOperation* operation = nullptr;
    TCommonOptions options;
    TParamValues params;
    bool verbose = false;
    bool no_journal = false;
    bool qr = false;                          // precreate only: draw the answer's qr_code
    bool json = false;                        // the answer exactly as received, also on a terminal
    bool pretty = false;                      // the answer indented, also when piped
    std::optional<std::chrono::seconds> wait; // pay and precreate: wait for the buyer this long
};

// The operation's command of args (whose command is a trade operation). Throws EUsageError.
TCommand OperationCommand(const TArgs& args);

// Whether text is a date "yyyy-mm-dd" (digits, month 01-12, day 01-31).
bool IsDate(std::string_view text);

} // namespace f2fpay::cli
