// f2fpay: runs one face-to-face trade operation at the Alipay gateway from a terminal or a script.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include <unistd.h>

#include "Cli.h"

// No exception leaves main: one that nothing else caught (memory exhausted) is reported and
// ends the program with 1, never with an abort.
int main(int argc, char** argv) try {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const f2fpay::cli::TCliContext context{
        .getenv = [](const std::string& name) -> std::optional<std::string> {
            if (const char* value = std::getenv(name.c_str())) {
                return std::string(value);
            }
            return std::nullopt;
        },
        .in = std::cin,
        .out = std::cout,
        .err = std::cerr,
        .clock = f2fpay::SystemClock(),
        .transport = nullptr,
        .out_is_terminal = ::isatty(STDOUT_FILENO) == 1,
        .err_is_terminal = isatty(STDERR_FILENO) == 1,
    };
    const int status = f2fpay::cli::RunCli(args, context);
    std::cout.flush();
    return status;
} catch (const std::exception& e) {
    std::fprintf(stderr, "f2fpay: %s\n", e.what());
    return 1;
} catch (...) {
    std::fputs("f2fpay: an unexpected error\n", stderr);
    return 1;
}
