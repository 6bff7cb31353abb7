// Runs a program for a benchmark: its output dropped, its environment given whole, killed when
// it outlives its time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace f2fpay::bench {

// The program's exit status; -1 when it could not start, was killed or did not exit normally.
int RunQuietly(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
               std::chrono::seconds limit);

} // namespace f2fpay::bench
