// f2fpay batch: many operations from JSON Lines, one per line, run by several workers that
// each keep their own client and connection, at a capped rate, reported in the input's order.
#pragma once

#include <string>
#include <vector>

#include "Cli.h"

namespace f2fpay::cli {

// Whether the command line's first word, past the common options, is "batch".
bool IsBatchCommand(const std::vector<std::string>& args);

// f2fpay [OPTIONS] batch [--jobs N] [--rate R] [FILE | -]
int RunBatch(const std::vector<std::string>& args, const TCliContext& context);

} // namespace f2fpay::cli
