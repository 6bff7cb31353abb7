// f2fpay-completions: writes, at build time, what is generated from the table of commands: the
// shell completion scripts of f2fpay, and its manual page from the hand-written template.
//   f2fpay-completions bash|zsh FILE
//   f2fpay-completions man TEMPLATE FILE
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string_view>

#include "Completions.h"
#include "ManPage.h"

// No exception leaves main: one that nothing else caught (memory exhausted) is reported and
// ends the program with 1, never with an abort.
int main(int argc, char** argv) try {
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    const bool man = mode == "man" && argc == 4;
    if (!man && !((mode == "bash" || mode == "zsh") && argc == 3)) {
        std::fputs("usage: f2fpay-completions bash|zsh FILE\n       f2fpay-completions man TEMPLATE FILE\n", stderr);
        return 2;
    }
    std::string text;
    try {
        if (man) {
            std::ifstream page(argv[2], std::ios::binary);
            std::ostringstream read;
            read << page.rdbuf();
            if (!page) {
                std::fprintf(stderr, "f2fpay-completions: cannot read %s\n", argv[2]);
                return 1;
            }
            text = f2fpay::cli::ManPage(read.str());
        } else {
            text = mode == "bash" ? f2fpay::cli::BashCompletion() : f2fpay::cli::ZshCompletion();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "f2fpay-completions: %s\n", e.what());
        return 1;
    }
    const char* out = argv[argc - 1];
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        std::fprintf(stderr, "f2fpay-completions: cannot write %s\n", out);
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
