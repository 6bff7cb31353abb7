// Reconciling a day: the gateway's bill of the day against the journal's record of it. Each
// trade and each refund is matched by its merchant order number (the gateway's trade number
// when it has none) and refund request number; what is on one side only, or differs in
// amount, is a difference. Journal rows whose outcome was left open and that the bill decides
// are settled in the journal, with the bill named as the reason. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Bill.h"
#include "Journal.h"

namespace f2fpay::reconcile {

enum class TDifferenceKind {
    BillOnly,            // paid in the bill, not in the journal (taken elsewhere, or a journal lost)
    JournalOnly,         // paid in the journal, not in the bill
    AmountDiffers,       // paid on both sides, with other amounts
    RefundBillOnly,      // a refund in the bill only
    RefundJournalOnly,   // a refund in the journal only
    RefundAmountDiffers, // a refund on both sides, with other amounts
    SettledByBill,       // a journal row left open that the bill decided: now settled
};
// "bill_only", "journal_only", "amount_differs", "refund_bill_only", "refund_journal_only",
// "refund_amount_differs", "settled_by_bill".
const char* KindName(TDifferenceKind kind);
// What the kind means, in a few English words, for the lines a person reads.
const char* KindMeaning(TDifferenceKind kind);

struct TDifference {
    TDifferenceKind kind = TDifferenceKind::BillOnly;
    std::string out_trade_no{};
    std::string trade_no{};
    std::string out_request_no{}; // refunds
    std::optional<TCents> bill_cents{};
    std::optional<TCents> journal_cents{};
    std::int64_t row_id = 0; // SettledByBill: the journal row
};

// Counts and sums of one side.
struct TSide {
    std::int64_t payment_count = 0;
    TCents payment_cents = 0;
    std::int64_t refund_count = 0;
    TCents refund_cents = 0;
    TCents net_cents() const { return payment_cents - refund_cents; }
};

struct TReconciliation {
    std::string day;
    std::vector<TDifference> differences;
    TSide bill;
    TSide journal;
    bool agree() const { return differences.empty(); }
};

// The local times (as the journal writes them) from the start of the Beijing-time day
// "yyyy-MM-dd" to the start of the next. Throws std::invalid_argument for another text.
std::pair<std::string, std::string> LocalSpanOfDay(const std::string& day);

// Compares the bill with the journal's ledger; settles nothing.
TReconciliation Compare(const TBill& bill, const journal::TLedger& ledger);

// The whole reconciliation of day: reads the journal's ledger of the day, settles the open rows
// the bill decides (payments and QR orders the bill shows paid, refunds it shows done),
// naming bill_name, then compares. app_id: only the journal's rows of that application (the
// bill's); empty: every application's. Throws journal::EJournalError.
TReconciliation ReconcileDay(journal::TJournal& journal, const TBill& bill, const std::string& day,
                             const std::string& bill_name, const std::string& app_id = {});

} // namespace f2fpay::reconcile
