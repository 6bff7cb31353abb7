// Reconciling a day: a journal and a bill with each kind of difference, a table of cases; the
// journal's open rows that the bill decides, settled once; a cancel's refund on both sides.
#include <gtest/gtest.h>

#include "JournalTestKit.h"
#include "Reconcile.h"

namespace f2fpay::testing {
namespace {

using reconcile::TDifferenceKind;

constexpr const char* kDay = "2024-03-05";
constexpr const char* kApp = "2021000000000001";

struct TBillLine {
    std::string out_trade_no;
    TCents total = 0; // a refund's negative
    std::string out_request_no{};
    bool refund = false;
};

TBill MakeBill(const std::vector<TBillLine>& lines) {
    TBill bill;
    const auto text = [&](const std::string& value) { return bill.Add(value); };
    for (const TBillLine& line : lines) {
        TBillRow row;
        row.trade_no = text("2024" + line.out_trade_no);
        row.out_trade_no = text(line.out_trade_no);
        row.kind = line.refund ? TBillKind::Refund : TBillKind::Trade;
        row.total = row.received = line.total;
        row.out_request_no = text(line.out_request_no);
        bill.rows.push_back(row);
    }
    return bill;
}

struct TStep {
    const char* operation;
    std::string out_trade_no;
    std::string amount;
    std::string out_request_no{};
    bool lost = false; // no answer came
};

class ReconcileTest : public JournalTest {
protected:
    void SetUp() override {
        now = std::chrono::system_clock::time_point(
            std::chrono::seconds(*ParseBeijingTime(std::string(kDay) + " 12:00:00")));
    }

    void Record(TJournal& journal, const std::vector<TStep>& steps) {
        for (const TStep& step : steps) {
            TExchangeOutcome outcome{.state = EState::Answered, .code = "10000"};
            if (step.lost) {
                outcome = {.state = EState::Unknown, .error = "connection closed"};
            }
            Exchange(journal,
                     {.app_id = kApp,
                      .operation = step.operation,
                      .out_trade_no = step.out_trade_no,
                      .out_request_no = step.out_request_no,
                      .amount = step.amount},
                     outcome);
        }
    }
};

constexpr const char* kPay = "alipay.trade.pay";
constexpr const char* kRefund = "alipay.trade.refund";
constexpr const char* kCancel = "alipay.trade.cancel";

TEST_F(ReconcileTest, EachKindOfDifference) {
    struct Case {
        std::string name;
        std::vector<TStep> journal;
        std::vector<TBillLine> bill;
        std::vector<TDifferenceKind> differences;
    };
    const std::vector<Case> cases = {
        {"agree", {{kPay, "A", "10.00"}}, {{"A", 1000}}, {}},
        {"bill only", {}, {{"X", 500}}, {TDifferenceKind::BillOnly}},
        {"journal only", {{kPay, "A", "10.00"}}, {}, {TDifferenceKind::JournalOnly}},
        {"amount", {{kPay, "A", "10.00"}}, {{"A", 999}}, {TDifferenceKind::AmountDiffers}},
        {"refund in the bill only",
         {{kPay, "A", "10.00"}},
         {{"A", 1000}, {"A", -200, "R1", true}},
         {TDifferenceKind::RefundBillOnly}},
        {"refund in the journal only",
         {{kPay, "A", "10.00"}, {kRefund, "A", "2.00", "R1"}},
         {{"A", 1000}},
         {TDifferenceKind::RefundJournalOnly}},
        {"refund amount",
         {{kPay, "A", "10.00"}, {kRefund, "A", "2.00", "R1"}},
         {{"A", 1000}, {"A", -300, "R1", true}},
         {TDifferenceKind::RefundAmountDiffers}},
        {"a refund without request number is the order's",
         {{kPay, "A", "10.00"}, {kRefund, "A", "2.00"}},
         {{"A", 1000}, {"A", -200, "A", true}},
         {}},
        {"a cancel gives back what the refunds left",
         {{kPay, "A", "10.00"}, {kRefund, "A", "3.00", "R1"}, {kCancel, "A", ""}},
         {{"A", 1000}, {"A", -300, "R1", true}, {"A", -700, "", true}},
         {}},
        {"lost payment, paid per the bill",
         {{kPay, "A", "10.00", "", true}},
         {{"A", 1000}},
         {TDifferenceKind::SettledByBill}},
        {"lost refund, done per the bill",
         {{kPay, "A", "10.00"}, {kRefund, "A", "2.00", "R1", true}},
         {{"A", 1000}, {"A", -200, "R1", true}},
         {TDifferenceKind::SettledByBill}},
        {"lost payment the bill does not show", {{kPay, "A", "10.00", "", true}}, {}, {}},
        {"two of a kind, and one of another",
         {{kPay, "A", "10.00"}, {kPay, "B", "1.00"}},
         {{"A", 1000}, {"C", 100}, {"D", 100}},
         {TDifferenceKind::BillOnly, TDifferenceKind::BillOnly, TDifferenceKind::JournalOnly}},
    };
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto journal = Open(dir.File("case" + std::to_string(++file) + "/journal.sqlite"), std::chrono::seconds(5));
        Record(*journal, c.journal);
        const TBill bill = MakeBill(c.bill);
        const auto result = reconcile::ReconcileDay(*journal, bill, kDay, "trade 2024-03-05");
        std::vector<TDifferenceKind> kinds;
        for (const auto& difference : result.differences) {
            kinds.push_back(difference.kind);
        }
        EXPECT_EQ(kinds, c.differences);
        // Once settled, the next reconciliation of the same day agrees where the first only settled.
        const auto again = reconcile::ReconcileDay(*journal, bill, kDay, "trade 2024-03-05");
        const bool only_settled = !c.differences.empty() &&
                                  std::all_of(c.differences.begin(), c.differences.end(),
                                              [](TDifferenceKind k) { return k == TDifferenceKind::SettledByBill; });
        EXPECT_EQ(again.agree(), c.differences.empty() || only_settled);
        EXPECT_EQ(again.bill.payment_cents, result.bill.payment_cents);
    }
}

TEST_F(ReconcileTest, BothSidesTotalsAndTheDayInBeijingTime) {
    auto journal = Open();
    Record(*journal, {{kPay, "A", "10.00"}, {kPay, "B", "2.50"}, {kRefund, "B", "1.00", "R1"}});
    // A payment of the day before (Beijing time) is not the day's.
    now -= std::chrono::hours(24);
    Record(*journal, {{kPay, "Y", "9.00"}});
    // Another application's payment of the day is another bill's.
    now += std::chrono::hours(24);
    Exchange(*journal, {.app_id = "2021000000000099", .operation = kPay, .out_trade_no = "Z", .amount = "1.00"},
             TExchangeOutcome{.state = EState::Answered, .code = "10000"});
    const TBill bill = MakeBill({{"A", 1000}, {"B", 250}, {"B", -100, "R1", true}});
    EXPECT_EQ(reconcile::ReconcileDay(*journal, bill, kDay, "b").journal.payment_count, 3);
    const auto result = reconcile::ReconcileDay(*journal, bill, kDay, "b", kApp);
    EXPECT_TRUE(result.agree());
    EXPECT_EQ(result.journal.payment_count, 2);
    EXPECT_EQ(result.journal.payment_cents, 1250);
    EXPECT_EQ(result.journal.refund_count, 1);
    EXPECT_EQ(result.journal.net_cents(), 1150);
    EXPECT_EQ(result.bill.net_cents(), 1150);
    EXPECT_EQ(reconcile::LocalSpanOfDay(kDay).first,
              journal::LocalTimeText(std::chrono::system_clock::time_point(
                  std::chrono::seconds(*ParseBeijingTime("2024-03-05 00:00:00")))));
    EXPECT_THROW(reconcile::LocalSpanOfDay("2024-3-5"), std::invalid_argument);
}

} // namespace
} // namespace f2fpay::testing
