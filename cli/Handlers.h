// The handlers of the table of commands (Commands.cpp), each in the file of its command. A
// handler gets the command line as read (its words and options) and returns the exit status;
// it throws EUsageError for a command line that cannot be run, which the caller reports.
#pragma once

#include "CommandLine.h"

namespace f2fpay::cli {

struct TCliContext;

int RunOperation(const TArgs& args, const TCliContext& context); // Cli.cpp: pay, query...
int RunHelp(const TArgs& args, const TCliContext& context);      // Cli.cpp
int RunVersion(const TArgs& args, const TCliContext& context);   // Cli.cpp
int RunHistory(const TArgs& args, const TCliContext& context);   // History.cpp
int RunSettle(const TArgs& args, const TCliContext& context);    // Settle.cpp
int RunBatch(const TArgs& args, const TCliContext& context);     // Batch.cpp
int RunCheck(const TArgs& args, const TCliContext& context);     // Check.cpp
int RunKeys(const TArgs& args, const TCliContext& context);      // KeyTools.cpp
int RunSign(const TArgs& args, const TCliContext& context);      // KeyTools.cpp
int RunVerify(const TArgs& args, const TCliContext& context);    // KeyTools.cpp
int RunCertSn(const TArgs& args, const TCliContext& context);    // CertSn.cpp
int RunNotify(const TArgs& args, const TCliContext& context);    // NotifyTools.cpp
int RunListen(const TArgs& args, const TCliContext& context);    // NotifyTools.cpp
int RunConfig(const TArgs& args, const TCliContext& context);    // Config.cpp
int RunAuthToken(const TArgs& args, const TCliContext& context); // AuthToken.cpp
int RunBill(const TArgs& args, const TCliContext& context);      // Bill.cpp
int RunReconcile(const TArgs& args, const TCliContext& context); // Reconcile.cpp

} // namespace f2fpay::cli
