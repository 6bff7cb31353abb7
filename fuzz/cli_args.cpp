// Fuzz target: the command line f2fpay run in-process on fuzzed arguments — the parser, the
// options and variables it resolves, the client it builds and the operation it runs. The input
// holds the arguments after the program name, separated by NUL bytes. The environment gives
// the application id and both keys; the gateway answers every request with a refusal, so
// nothing leaves the process; waits only move the clock on. An input that ends in a NUL byte runs
// as on a terminal (the pretty answer, progress in place). Skipped: inputs with an argument that
// names an existing file (reading files is not what is fuzzed here), --journal (it would
// create the file it names), and any with the word "keys" (its generate writes key files) or
// "listen" (it serves until it is stopped; the http_request target fuzzes what it reads),
// wherever the word stands, since options may come before the command word.
//
// Beyond crashes it checks that the exit status is one of those the CLI documents.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "Cli.h"
#include "FuzzKeys.h"

namespace {

using namespace f2fpay;

class TRefusingTransport : public ITransport {
public:
    std::string Post(const std::string&, const std::string&, const std::string&) override {
        return R"({"error_response":{"code":"40002","msg":"Invalid Arguments","sub_code":"isv.invalid-app-id",)"
               R"("sub_msg":"无效的AppID参数"}})";
    }
};

std::optional<std::string> Variable(const std::string& name) {
    if (name == "F2FPAY_APP_ID") {
        return "2021000000000001";
    }
    if (name == "F2FPAY_PRIVATE_KEY") {
        return fuzz::AppKeys().private_pem;
    }
    if (name == "F2FPAY_PUBLIC_KEY") {
        return fuzz::GatewayKeys().public_pem;
    }
    return std::nullopt;
}

bool NamesExistingFile(const std::string& arg) {
    std::error_code error;
    const std::size_t equals = arg.find('=');
    return std::filesystem::exists(arg, error) ||
           (equals != std::string::npos && std::filesystem::exists(arg.substr(equals + 1), error));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto transport = std::make_shared<TRefusingTransport>();
    std::vector<std::string> args;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const bool terminal = !input.empty() && input.back() == '\0';
    for (std::size_t start = 0; start < input.size();) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        args.push_back(input.substr(start, end - start));
        // A file named by --journal would be created in the working folder.
        if (NamesExistingFile(args.back()) || args.back().starts_with("--journal")) {
            return 0;
        }
        start = end + 1;
    }
    for (const auto& arg : args) {
        if (arg == "keys" || arg == "listen") {
            return 0;
        }
    }

    auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 19753);
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const cli::TCliContext context{
        .getenv = Variable,
        .in = in,
        .out = out,
        .err = err,
        .clock = [&now] { return now; },
        .transport = transport,
        .out_is_terminal = terminal,
        .err_is_terminal = terminal,
        .sleep =
            [&now](std::chrono::milliseconds duration) {
                now += duration;
                return true;
            },
    };
    const int status = cli::RunCli(args, context);
    if (status < cli::kExitSuccess || status > cli::kExitUnreachable) {
        std::fprintf(stderr, "cli_args fuzz target: exit status %d\n", status);
        std::abort();
    }
    return 0;
}
