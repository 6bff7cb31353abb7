// What f2fpay bill and f2fpay reconcile share: the fetch of a bill and the exit status of a failure.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "Cli.h"
#include "CommandLine.h"
#include "Journal.h"

namespace f2fpay::cli {

// The archive of the bill args names, fetched with the client the command's options describe;
// the exchange is journaled in journal. nullopt, said on err, when the gateway's answer was
// blank. Throws EAliPayError and EUsageError.
std::optional<std::string> FetchBill(const TCommand& command, const TBillArgs& args, const TCliContext& context,
                                     std::shared_ptr<journal::TJournal> journal);

// Prints the failure and returns its exit status: 5 the gateway (or the bill's address) was not
// reached, 2 nothing was sent (arguments, keys), 1 otherwise. The hint line speaks of the gateway
// the options name.
int BillFailure(const std::exception& error, const TArgs& args, const TCliContext& context);

} // namespace f2fpay::cli
