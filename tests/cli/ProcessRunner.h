// Runs a program as a child process with a given environment and standard input, collects
// its outputs and exit status, and kills it when it outlives its time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace f2fpay::testing {

struct ProcessResult {
    int status = -1; // the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
    bool timed_out = false;
};

// env holds "NAME=VALUE" entries and is the child's whole environment.
ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& stdin_text,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

} // namespace f2fpay::testing
