// The gateway's asynchronous notifications on the command line:
//   f2fpay notify verify [--app-id ID] [--public-key KEY] [--content-type TYPE] [FILE | -]
//   f2fpay listen [--port N] [--forward URL] [--app-id ID] [--public-key KEY] [--ca-file PATH]
#pragma once

#include <string>
#include <vector>

#include "Cli.h"

namespace f2fpay::cli {

// Their handlers, RunNotify and RunListen, are declared with the others in Handlers.h.
// notify verify: 0 verified (its fields as JSON on standard output), 1 refused, 2 usage error.
// listen: serves until SIGINT or SIGTERM, then 0; 1 when it cannot listen; 2 usage error.

} // namespace f2fpay::cli
