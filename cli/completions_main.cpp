// f2fpay-completions: writes the shell completion scripts of f2fpay at build time.
//   f2fpay-completions bash|zsh FILE
#include <cstdio>
#include <exception>
#include <fstream>
#include <string_view>

#include "Completions.h"

// No exception leaves main: one that nothing else caught (memory exhausted) is reported and
// ends the program with 1, never with an abort.
int main(int argc, char** argv) try {
    const std::string_view shell = argc == 3 ? argv[1] : "";
    if (shell != "bash" && shell != "zsh") {
        std::fputs("usage: f2fpay-completions bash|zsh FILE\n", stderr);
        return 2;
    }
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << (shell == "bash" ? f2fpay::cli::BashCompletion() : f2fpay::cli::ZshCompletion());
    file.close();
    if (!file) {
        std::fprintf(stderr, "f2fpay-completions: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "f2fpay-completions: %s\n", e.what());
    return 1;
} catch (...) {
    std::fputs("f2fpay-completions: an unexpected error\n", stderr);
    return 1;
}
