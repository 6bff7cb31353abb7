// The help texts of the command line.
#pragma once

#include <string>

#include "Catalogue.h"

namespace f2fpay::cli {

// With an operation: its synopsis, its parameters (required ones marked) and the common
// options. Without: the synopsis, the operations and the common options.
std::string Usage(const TOperation* operation);

} // namespace f2fpay::cli
