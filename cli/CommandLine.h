// The command line read into a typed command: the common options, the operation and its
// parameter values. Reading only; nothing here looks at the environment or runs anything.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <functional>
#include <map>

#include "Catalogue.h"
#include "Suggest.h"

namespace f2fpay::cli {

// Parameter values by name; a name that is missing was not given (an empty value was given).
using TParamValues = std::map<std::string, std::string, std::less<>>;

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
};

// One common option that takes a value: its name, the environment variable it may come from
// (empty: none), the placeholder and the text of the help.
struct TOptionInfo {
    std::string_view name;
    std::string_view variable;
    std::string_view placeholder;
    std::string help;
    std::optional<std::string> TCommonOptions::*member;
};

// In the order the help lists them.
const std::vector<TOptionInfo>& CommonOptions();

// The wait of a bare --wait: five queries five seconds apart.
inline constexpr std::chrono::seconds kDefaultWait{25};

struct TCommand {
    const TOperation* operation = nullptr; // nullptr only when help was asked without an operation
    TCommonOptions options;
    TParamValues params;
    bool verbose = false;
    bool help = false;
    bool no_journal = false;
    bool qr = false;                          // precreate only: draw the answer's qr_code
    bool json = false;                        // the answer exactly as received, also on a terminal
    bool pretty = false;                      // the answer indented, also when piped
    std::optional<std::chrono::seconds> wait; // pay and precreate: wait for the buyer this long
};

// A command line that cannot be run; operation is the one named, when it was recognised,
// so that its usage can be shown.
class TUsageError : public std::runtime_error {
public:
    TUsageError(const std::string& message, const TOperation* operation, std::string suggestion = {})
        : std::runtime_error(message), operation_(operation), suggestion_(std::move(suggestion)) {}
    const TOperation* operation() const { return operation_; }
    // The known name nearest to a mistyped one ("query", "--out_trade_no"); empty when none is near.
    const std::string& suggestion() const { return suggestion_; }

private:
    const TOperation* operation_;
    std::string suggestion_;
};

// Reads the arguments after the program name. Accepts "--name VALUE" and "--name=VALUE",
// options before or after the operation; a value is passed as given. Throws TUsageError.
TCommand ParseCommandLine(const std::vector<std::string>& args);

} // namespace f2fpay::cli
