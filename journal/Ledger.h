// The journal's side of reconciling with a bill: the money of a span of rows, and the
// settlements that a bill decides. Internal to the journal (TJournal::Ledger, SettleByBill).
#pragma once

#include <string>
#include <vector>

#include "Journal.h"
#include "Sqlite.h"

namespace f2fpay::journal {

// The payments and refunds of TLedger to sink (its unsettled rows are read by TJournal).
void ReadLedger(TDatabase& db, const std::string& from, const std::string& to, const std::string& app_id,
                const TLedgerSink& sink);
// The statements ReadLedger runs (each binds the span's ends to ?1 and ?2, the application to
// ?3), for the tests of
// their query plans.
std::vector<const char*> LedgerStatements();

void WriteSettlements(TDatabase& db, const std::vector<TBillSettlement>& rows, const std::string& bill,
                      const std::string& now);

} // namespace f2fpay::journal
