#include "Reconcile.h"

#include <chrono>
#include <stdexcept>
#include <unordered_map>

namespace f2fpay::reconcile {
namespace {

constexpr const char* kPay = "alipay.trade.pay";
constexpr const char* kPrecreate = "alipay.trade.precreate";
constexpr const char* kRefund = "alipay.trade.refund";

std::string TradeKey(std::string_view out_trade_no, std::string_view trade_no) {
    return std::string(out_trade_no.empty() ? trade_no : out_trade_no);
}

// A refund request within its trade; the cancel's refund has no request number.
std::string RefundKey(const std::string& trade, std::string_view request) {
    std::string key = trade;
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

TReconciliation Compare(const TBill& bill, const journal::TLedger& ledger) {
    TReconciliation result;
    struct TEntry {
        std::size_t index = 0;
        bool matched = false;
    };
    std::unordered_map<std::string, TEntry> payments;
    payments.reserve(ledger.payments.size());
    for (std::size_t i = 0; i < ledger.payments.size(); ++i) {
        const auto& payment = ledger.payments[i];
        payments.emplace(TradeKey(payment.out_trade_no, payment.trade_no), TEntry{i});
        ++result.journal.payment_count;
        result.journal.payment_cents += payment.cents;
    }
    std::unordered_map<std::string, TEntry> refunds;
    refunds.reserve(ledger.refunds.size());
    for (std::size_t i = 0; i < ledger.refunds.size(); ++i) {
        const auto& refund = ledger.refunds[i];
        refunds.emplace(RefundKey(TradeKey(refund.out_trade_no, refund.trade_no), RequestOf(refund)), TEntry{i});
        ++result.journal.refund_count;
        result.journal.refund_cents += refund.cents;
    }

    for (const TBillRow& row : bill.rows) {
        const std::string_view out_trade_no = bill.Text(row.out_trade_no);
        const std::string_view trade_no = bill.Text(row.trade_no);
        const std::string trade = TradeKey(out_trade_no, trade_no);
        TDifference difference{.out_trade_no = std::string(out_trade_no), .trade_no = std::string(trade_no)};
        if (row.kind == TBillKind::Trade) {
            ++result.bill.payment_count;
            result.bill.payment_cents += row.total;
            difference.bill_cents = row.total;
            const auto found = payments.find(trade);
            if (found == payments.end() || found->second.matched) {
                difference.kind = TDifferenceKind::BillOnly;
                result.differences.push_back(std::move(difference));
                continue;
            }
            found->second.matched = true;
            const TCents journal_cents = ledger.payments[found->second.index].cents;
            if (journal_cents != row.total) {
                difference.kind = TDifferenceKind::AmountDiffers;
                difference.journal_cents = journal_cents;
                result.differences.push_back(std::move(difference));
            }
            continue;
        }
        const TCents cents = -row.total; // a refund's amount is written negative
        ++result.bill.refund_count;
        result.bill.refund_cents += cents;
        difference.out_request_no = bill.Text(row.out_request_no);
        difference.bill_cents = cents;
        const auto found = refunds.find(RefundKey(trade, difference.out_request_no));
        if (found == refunds.end() || found->second.matched) {
            difference.kind = TDifferenceKind::RefundBillOnly;
            result.differences.push_back(std::move(difference));
            continue;
        }
        found->second.matched = true;
        const TCents journal_cents = ledger.refunds[found->second.index].cents;
        if (journal_cents != cents) {
            difference.kind = TDifferenceKind::RefundAmountDiffers;
            difference.journal_cents = journal_cents;
            result.differences.push_back(std::move(difference));
        }
    }

    // What the bill did not name, in the journal's order.
    for (const auto& payment : ledger.payments) {
        if (!payments.at(TradeKey(payment.out_trade_no, payment.trade_no)).matched) {
            result.differences.push_back({.kind = TDifferenceKind::JournalOnly,
                                          .out_trade_no = payment.out_trade_no,
                                          .trade_no = payment.trade_no,
                                          .journal_cents = payment.cents});
        }
    }
    for (const auto& refund : ledger.refunds) {
        const std::string request = RequestOf(refund);
        if (!refunds.at(RefundKey(TradeKey(refund.out_trade_no, refund.trade_no), request)).matched) {
            result.differences.push_back({.kind = TDifferenceKind::RefundJournalOnly,
                                          .out_trade_no = refund.out_trade_no,
                                          .trade_no = refund.trade_no,
                                          .out_request_no = request,
                                          .journal_cents = refund.cents});
        }
    }
    return result;
}

TReconciliation ReconcileDay(journal::TJournal& journal, const TBill& bill, const std::string& day,
                             const std::string& bill_name) {
    const auto [from, to] = LocalSpanOfDay(day);
    journal::TLedger ledger = journal.Ledger(from, to);

    // The open rows the bill decides: a payment or QR order whose trade it shows paid, a
    // refund whose request it shows done.
    std::unordered_map<std::string, const TBillRow*> paid;
    std::unordered_map<std::string, const TBillRow*> refunded;
    if (!ledger.unsettled.empty()) {
        for (const TBillRow& row : bill.rows) {
            const std::string trade = TradeKey(bill.Text(row.out_trade_no), bill.Text(row.trade_no));
            if (row.kind == TBillKind::Trade) {
                paid.emplace(trade, &row);
            } else {
                refunded.emplace(RefundKey(trade, bill.Text(row.out_request_no)), &row);
            }
        }
    }
    std::vector<journal::TBillSettlement> settlements;
    std::vector<TDifference> settled;
    for (const journal::TRow& row : ledger.unsettled) {
        const std::string trade = TradeKey(row.out_trade_no, row.trade_no);
        const bool payment = row.operation == kPay || row.operation == kPrecreate;
        const bool refund = row.operation == kRefund;
        const TBillRow* decided = nullptr;
        if (payment) {
            const auto found = paid.find(trade);
            decided = found == paid.end() ? nullptr : found->second;
        } else if (refund) {
            const auto found =
                refunded.find(RefundKey(trade, row.out_request_no.empty() ? row.out_trade_no : row.out_request_no));
            decided = found == refunded.end() ? nullptr : found->second;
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
        ledger = journal.Ledger(from, to);
    }
    TReconciliation result = Compare(bill, ledger);
    result.day = day;
    result.differences.insert(result.differences.begin(), settled.begin(), settled.end());
    return result;
}

} // namespace f2fpay::reconcile
