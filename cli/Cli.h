// The command line f2fpay as a function: arguments, environment, streams and clock come in
// as parameters, so the whole program runs in-process under test.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AliPay.h"
#include "Clock.h"
#include "Environment.h"
#include "Transport.h"
#include "WaitFlows.h"

namespace f2fpay::cli {

enum TExitStatus : int {
    kExitSuccess = 0,     // the operation succeeded (with --wait: paid)
    kExitFailure = 1,     // the request was sent, or may have been, and failed (with --wait: unknown)
    kExitUsage = 2,       // nothing was sent: the command, its arguments, the keys or the client refused
    kExitBlank = 3,       // the gateway's answer was blank
    kExitNotPaid = 4,     // --wait: not paid (nothing charged, or refunded by the cancel)
    kExitUnreachable = 5, // nothing was sent: the gateway could not be reached (no connection, TLS refused)
};

struct TCliContext {
    TGetEnv getenv;
    std::istream& in; // read only for a key given as "-"
    std::ostream& out;
    std::ostream& err;
    TClock clock = SystemClock();
    std::shared_ptr<ITransport> transport; // nullptr: HTTPS through libcurl
    bool out_is_terminal = false;          // out is a terminal: the answer prints in its pretty form
    bool err_is_terminal = false;          // err is a terminal: progress updates in place, network texts escaped
    TSleep sleep{};                        // the waits of --wait; empty: real time
};

struct TCommand;
struct TCommonOptions;

// The six constructor texts and the settings, each from its option, else its variable, else
// its profile, else its default. Texts are passed as they are, empty ones included.
struct TClientTexts {
    std::string app_id;
    std::string private_key;
    std::string public_key;
    std::optional<TCertificateTexts> certificates; // certificate mode
    std::string charset;
    std::string sign_type;
    std::string version;
    TClientSettings settings;
    std::string app_auth_token; // empty: the application acts for itself
    std::string auth_app_id;
};

// The texts that the command's common options describe; a key given as "-" is read from
// context.in. Throws EUsageError for options that cannot be used.
TClientTexts ResolveClientTexts(const TCommand& command, const TCliContext& context);

// The client that the command's common options describe (each from its option, else its
// variable, else its profile, else its default); a key given as "-" is read from context.in.
// Throws EAliPayError, and EUsageError for options that cannot be used.
std::unique_ptr<TAliPay> CreateClient(const TCommand& command, const TCliContext& context);
// count such clients, the keys read once (a key given as "-" too), for threads of their own.
std::vector<std::unique_ptr<TAliPay>> CreateClients(const TCommand& command, const TCliContext& context,
                                                    std::size_t count);

// A common option's value: given, else its variable, else the chosen profile's setting; nullopt
// when none has it. Throws EUsageError when the chosen profile cannot be used.
std::optional<std::string> CommonSetting(const TCommonOptions& options, std::string_view name,
                                         const TCliContext& context);
// The journal's file as the options, F2FPAY_JOURNAL or the profile name it; nullopt: the default.
std::optional<std::string> JournalSetting(const TCommonOptions& options, const TCliContext& context);

// Runs the arguments after the program name and returns the exit status.
int RunCli(const std::vector<std::string>& args, const TCliContext& context);

} // namespace f2fpay::cli
