#include "Reconcile.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace f2fpay::reconcile {
namespace {

constexpr const char* kPay = "alipay.trade.pay";
constexpr const char* kPrecreate = "alipay.trade.precreate";
constexpr const char* kRefund = "alipay.trade.refund";

std::string_view TradeKey(std::string_view out_trade_no, std::string_view trade_no) {
    return out_trade_no.empty() ? trade_no : out_trade_no;
}

// A refund request within its trade; the cancel's refund has no request number.
std::string RefundKey(std::string_view trade, std::string_view request) {
    std::string key(trade);
    key += '\x1f';
    key += request;
    return key;
}

std::string RequestOf(const journal::TLedgerRefund& refund) {
    if (refund.cancel) {
        return {};
    }
    return refund.out_request_no.empty() ? refund.out_trade_no : refund.out_request_no;
}

} // namespace

const char* KindName(TDifferenceKind kind) {
    switch (kind) {
    case TDifferenceKind::BillOnly:
        return "bill_only";
    case TDifferenceKind::JournalOnly:
        return "journal_only";
    case TDifferenceKind::AmountDiffers:
        return "amount_differs";
    case TDifferenceKind::RefundBillOnly:
        return "refund_bill_only";
    case TDifferenceKind::RefundJournalOnly:
        return "refund_journal_only";
    case TDifferenceKind::RefundAmountDiffers:
        return "refund_amount_differs";
    case TDifferenceKind::SettledByBill:
        return "settled_by_bill";
    }
    return "";
}

const char* KindMeaning(TDifferenceKind kind) {
    switch (kind) {
    case TDifferenceKind::BillOnly:
        return "paid in the bill, not in the journal";
    case TDifferenceKind::JournalOnly:
        return "paid in the journal, not in the bill";
    case TDifferenceKind::AmountDiffers:
        return "paid on both sides, amounts differ";
    case TDifferenceKind::RefundBillOnly:
        return "refund in the bill, not in the journal";
    case TDifferenceKind::RefundJournalOnly:
        return "refund in the journal, not in the bill";
    case TDifferenceKind::RefundAmountDiffers:
        return "refund on both sides, amounts differ";
    case TDifferenceKind::SettledByBill:
        return "left open in the journal, settled by the bill";
    }
    return "";
}

std::pair<std::string, std::string> LocalSpanOfDay(const std::string& day) {
    const std::optional<std::int64_t> start = day.size() == 10 ? ParseBeijingTime(day + " 00:00:00") : std::nullopt;
    if (!start) {
        throw std::invalid_argument("a day is yyyy-MM-dd: " + day);
    }
    const auto at = [](std::int64_t seconds) {
        return journal::LocalTimeText(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
    };
    return {at(*start), at(*start + 86400)};
}

namespace {

// Matches the journal's payments and refunds, as they come, with the bill's rows: the rows are
// looked up by views of the bill's own texts, and only the differences are kept, so that a day
// of a million trades is held once.
class TComparer {
public:
    explicit TComparer(const TBill& bill) : bill_(bill) {
        entries_.resize(bill.rows.size());
        payments_.reserve(bill.rows.size());
        for (std::size_t i = 0; i < bill.rows.size(); ++i) {
            const TBillRow& row = bill.rows[i];
            const std::string_view trade = TradeKey(bill.Text(row.out_trade_no), bill.Text(row.trade_no));
            if (row.kind == TBillKind::Trade) {
                ++result_.bill.payment_count;
                result_.bill.payment_cents += row.total;
                payments_.emplace(trade, i);
            } else {
                ++result_.bill.refund_count;
                result_.bill.refund_cents -= row.total; // a refund's amount is written negative
                refunds_.emplace(RefundKey(trade, bill.Text(row.out_request_no)), i);
            }
        }
    }

    // The bill's row of the trade's payment, or of the refund request; nullptr when it has none.
    const TBillRow* PaidRow(std::string_view trade) const {
        const auto found = payments_.find(trade);
        return found == payments_.end() ? nullptr : &bill_.rows[found->second];
    }
    const TBillRow* RefundRow(std::string_view trade, std::string_view request) const {
        const auto found = refunds_.find(RefundKey(trade, request));
        return found == refunds_.end() ? nullptr : &bill_.rows[found->second];
    }

    void Payment(const journal::TLedgerPayment& payment) {
        ++result_.journal.payment_count;
        result_.journal.payment_cents += payment.cents;
        const auto found = payments_.find(TradeKey(payment.out_trade_no, payment.trade_no));
        Match(found == payments_.end() ? nullptr : &found->second, payment.cents, TDifferenceKind::AmountDiffers,
              {.kind = TDifferenceKind::JournalOnly,
               .out_trade_no = payment.out_trade_no,
               .trade_no = payment.trade_no,
               .journal_cents = payment.cents});
    }

    void Refund(const journal::TLedgerRefund& refund) {
        ++result_.journal.refund_count;
        result_.journal.refund_cents += refund.cents;
        const std::string request = RequestOf(refund);
        const auto found = refunds_.find(RefundKey(TradeKey(refund.out_trade_no, refund.trade_no), request));
        Match(found == refunds_.end() ? nullptr : &found->second, refund.cents, TDifferenceKind::RefundAmountDiffers,
              {.kind = TDifferenceKind::RefundJournalOnly,
               .out_trade_no = refund.out_trade_no,
               .trade_no = refund.trade_no,
               .out_request_no = request,
               .journal_cents = refund.cents});
    }

    // The bill's rows that nothing matched; the differences by kind, each kind in its side's order.
    TReconciliation Finish() {
        for (std::size_t i = 0; i < bill_.rows.size(); ++i) {
            if (!entries_[i]) {
                TDifference difference = Of(bill_.rows[i]);
                difference.kind = bill_.rows[i].kind == TBillKind::Trade ? TDifferenceKind::BillOnly
                                                                         : TDifferenceKind::RefundBillOnly;
                result_.differences.push_back(std::move(difference));
            }
        }
        std::stable_sort(result_.differences.begin(), result_.differences.end(),
                         [](const TDifference& a, const TDifference& b) { return a.kind < b.kind; });
        return std::move(result_);
    }

private:
    TDifference Of(const TBillRow& row) const {
        const bool refund = row.kind == TBillKind::Refund;
        return {.out_trade_no = std::string(bill_.Text(row.out_trade_no)),
                .trade_no = std::string(bill_.Text(row.trade_no)),
                .out_request_no = std::string(bill_.Text(row.out_request_no)),
                .bill_cents = refund ? -row.total : row.total};
    }

    // The journal's side matched with the bill's row at index (nullptr: none), once.
    void Match(const std::size_t* index, TCents cents, TDifferenceKind differs, TDifference alone) {
        if (index == nullptr || entries_[*index]) {
            result_.differences.push_back(std::move(alone));
            return;
        }
        entries_[*index] = true;
        TDifference difference = Of(bill_.rows[*index]);
        if (difference.bill_cents != cents) {
            difference.kind = differs;
            difference.journal_cents = cents;
            result_.differences.push_back(std::move(difference));
        }
    }

    const TBill& bill_;
    std::vector<bool> entries_; // each row of the bill: matched
    std::unordered_map<std::string_view, std::size_t> payments_;
    std::unordered_map<std::string, std::size_t> refunds_;
    TReconciliation result_;
};

} // namespace

TReconciliation Compare(const TBill& bill, const journal::TLedger& ledger) {
    TComparer comparer(bill);
    for (const auto& payment : ledger.payments) {
        comparer.Payment(payment);
    }
    for (const auto& refund : ledger.refunds) {
        comparer.Refund(refund);
    }
    return comparer.Finish();
}

TReconciliation ReconcileDay(journal::TJournal& journal, const TBill& bill, const std::string& day,
                             const std::string& bill_name, const std::string& app_id) {
    const auto span = LocalSpanOfDay(day);
    const std::string& from = span.first; // named, not bound: a lambda below captures them
    const std::string& to = span.second;
    auto comparer = std::make_unique<TComparer>(bill);
    const auto read = [&] {
        return journal.ReadLedger(from, to, app_id,
                                  {.payment = [&](const journal::TLedgerPayment& p) { comparer->Payment(p); },
                                   .refund = [&](const journal::TLedgerRefund& r) { comparer->Refund(r); }});
    };
    const std::vector<journal::TRow> unsettled = read();

    // The open rows the bill decides: a payment or QR order whose trade it shows paid, a
    // refund whose request it shows done.
    std::vector<journal::TBillSettlement> settlements;
    std::vector<TDifference> settled;
    for (const journal::TRow& row : unsettled) {
        const std::string_view trade = TradeKey(row.out_trade_no, row.trade_no);
        const bool refund = row.operation == kRefund;
        const TBillRow* decided = nullptr;
        if (row.operation == kPay || row.operation == kPrecreate) {
            decided = comparer->PaidRow(trade);
        } else if (refund) {
            decided = comparer->RefundRow(trade, row.out_request_no.empty() ? row.out_trade_no : row.out_request_no);
        }
        if (decided == nullptr) {
            continue;
        }
        settlements.push_back({row.id, refund});
        settled.push_back({.kind = TDifferenceKind::SettledByBill,
                           .out_trade_no = row.out_trade_no,
                           .trade_no = std::string(bill.Text(decided->trade_no)),
                           .out_request_no = refund ? row.out_request_no : std::string(),
                           .bill_cents = refund ? -decided->total : decided->total,
                           .journal_cents = row.amount_cents,
                           .row_id = row.id});
    }
    if (!settlements.empty()) {
        journal.SettleByBill(settlements, bill_name);
        comparer = std::make_unique<TComparer>(bill); // the settled rows count now
        read();
    }
    TReconciliation result = comparer->Finish();
    result.day = day;
    result.differences.insert(result.differences.begin(), settled.begin(), settled.end());
    return result;
}

} // namespace f2fpay::reconcile
