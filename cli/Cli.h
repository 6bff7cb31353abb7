// The command line f2fpay as a function: arguments, environment, streams and clock come in
// as parameters, so the whole program runs in-process under test.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Clock.h"
#include "Transport.h"

namespace f2fpay::cli {

enum TExitStatus : int {
    kExitSuccess = 0, // the operation returned true
    kExitFailure = 1, // the client's creation or the operation failed
    kExitUsage = 2,   // the command line cannot be run; nothing was sent
    kExitBlank = 3,   // the gateway's answer was blank
};

// A variable's value, or nullopt when it is not set.
using TGetEnv = std::function<std::optional<std::string>(const std::string& name)>;

struct TCliContext {
    TGetEnv getenv;
    std::istream& in; // read only for a key given as "-"
    std::ostream& out;
    std::ostream& err;
    TClock clock = SystemClock();
    std::shared_ptr<ITransport> transport; // nullptr: HTTPS through libcurl
    bool out_is_terminal = false;          // out is a terminal: the answer prints in its pretty form
};

// Runs the arguments after the program name and returns the exit status.
int RunCli(const std::vector<std::string>& args, const TCliContext& context);

} // namespace f2fpay::cli
