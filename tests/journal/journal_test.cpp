// The journal on its own: rows before and after an exchange, the history's filters, which
// trades stay unsettled, day totals, the schema's migration, and failures that only warn.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "JournalTestKit.h"

namespace f2fpay::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPay = "alipay.trade.pay";
constexpr const char* kPrecreate = "alipay.trade.precreate";
constexpr const char* kQuery = "alipay.trade.query";
constexpr const char* kRefund = "alipay.trade.refund";
constexpr const char* kRefundQuery = "alipay.trade.fastpay.refund.query";
constexpr const char* kCancel = "alipay.trade.cancel";
constexpr const char* kClose = "alipay.trade.close";

TExchangeOutcome Answer(std::string code, std::string trade_status = "", std::string sub_code = "") {
    return {.state = EState::Answered, .code = code, .sub_code = sub_code, .trade_status = trade_status};
}

TExchangeOutcome Lost() {
    return {.state = EState::Unknown, .error = "connection closed"};
}

mode_t Mode(const std::string& file) {
    struct stat info {};
    EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
    return info.st_mode & 07777;
}

// Runs SQL written by the test on the file, outside the journal.
void RawSql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    chmod(file.c_str(), 0600); // the journal's own mode: another is refused
}

TEST_F(JournalTest, RowWrittenBeforeTheRequestAndCompletedAfter) {
    auto journal = Open();
    ASSERT_TRUE(journal->enabled());
    const TTicket ticket = journal->Begin({.gateway = "https://127.0.0.1:8443/gateway.do",
                                           .app_id = "2021000000000001",
                                           .operation = kPay,
                                           .out_trade_no = "A1",
                                           .amount = "88.88",
                                           .sign_content = "app_id=2021000000000001&biz_content={}"});
    ASSERT_NE(ticket.id, 0);

    // Another connection sees the row at once: it is on disk before anything is sent.
    auto reader = Open();
    auto rows = reader->History();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, EState::Sent);
    EXPECT_TRUE(rows[0].unsettled);
    EXPECT_EQ(rows[0].time, "2024-03-05 09:00:00.000");
    EXPECT_EQ(rows[0].gateway, "https://127.0.0.1:8443/gateway.do");
    EXPECT_EQ(rows[0].app_id, "2021000000000001");
    EXPECT_EQ(rows[0].operation, kPay);
    EXPECT_EQ(rows[0].amount, "88.88");
    EXPECT_EQ(rows[0].amount_cents, 8888);
    EXPECT_EQ(rows[0].sign_content, "app_id=2021000000000001&biz_content={}");
    EXPECT_EQ(rows[0].duration_ms, std::nullopt);

    journal->Complete(ticket, {.state = EState::Answered,
                               .code = "10000",
                               .msg = "Success",
                               .trade_status = "TRADE_SUCCESS",
                               .trade_no = "2024030522001",
                               .answer = R"({"alipay_trade_pay_response":{}})"});
    rows = reader->History();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, EState::Answered);
    EXPECT_FALSE(rows[0].unsettled);
    EXPECT_EQ(rows[0].code, "10000");
    EXPECT_EQ(rows[0].msg, "Success");
    EXPECT_EQ(rows[0].trade_status, "TRADE_SUCCESS");
    EXPECT_EQ(rows[0].trade_no, "2024030522001");
    EXPECT_EQ(rows[0].out_trade_no, "A1");
    EXPECT_EQ(rows[0].answer, R"({"alipay_trade_pay_response":{}})");
    EXPECT_TRUE(rows[0].duration_ms.has_value());

    // A row is completed once: a second outcome for the same ticket changes nothing.
    journal->Complete(ticket, Lost());
    EXPECT_EQ(reader->History()[0].state, EState::Answered);

    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Mode(dir.File("data/f2fpay")), 0700u);
    EXPECT_EQ(Mode(dir.File("data")), 0700u);
    for (const char* suffix : {"-wal", "-shm"}) {
        if (std::filesystem::exists(path + suffix)) {
            EXPECT_EQ(Mode(path + suffix), 0600u) << suffix;
        }
    }
    EXPECT_TRUE(warnings.empty());
}

TEST_F(JournalTest, HistoryNewestFirstAndFiltered) {
    auto journal = Open();
    now = LocalTimePoint(2024, 3, 4, 23);
    Exchange(*journal, {.operation = kPay, .out_trade_no = "OLD", .amount = "1"}, Answer("10000"));
    now = LocalTimePoint(2024, 3, 5, 8);
    Exchange(*journal, {.operation = kPay, .out_trade_no = "A", .amount = "2"}, Lost());
    Exchange(*journal, {.operation = kQuery, .out_trade_no = "B"}, Answer("10000", "TRADE_SUCCESS"));
    now = LocalTimePoint(2024, 3, 5, 10);
    Exchange(*journal, {.operation = kQuery, .out_trade_no = "A"}, Answer("10000", "WAIT_BUYER_PAY"));

    auto names = [](const std::vector<TRow>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) {
            out.push_back(row.out_trade_no + (row.unsettled ? "*" : ""));
        }
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names(journal->History()), (V{"A", "B", "A*", "OLD"})); // same second: the later row first
    EXPECT_EQ(names(journal->History({.since = "2024-03-05"})), (V{"A", "B", "A*"}));
    EXPECT_EQ(names(journal->History({.since = "2024-03-06"})), V{});
    EXPECT_EQ(names(journal->History({.out_trade_no = "A"})), (V{"A", "A*"}));
    EXPECT_EQ(names(journal->History({.unsettled_only = true})), V{"A*"});
    EXPECT_EQ(names(journal->History({.since = "2024-03-05", .out_trade_no = "B", .unsettled_only = true})), V{});
    EXPECT_EQ(names(journal->History({.out_trade_no = "' OR 1=1 --"})), V{});
}

// One exchange of a case: the trade, the operation, and what came back (nullopt: nothing yet);
// the request's amount, and the day of March 2024 it is made on.
struct Step {
    const char* operation;
    const char* out_trade_no;
    const char* out_request_no;
    std::optional<TExchangeOutcome> outcome;
    const char* amount = "";
    int day = 5;
    int seconds = 0; // after 9:00 of the day
    std::optional<std::chrono::seconds> code_life{};
};

// The journal tests whose cases each start from an empty journal.
class JournalCaseTest : public JournalTest {
protected:
    // Removes the case before's journal, opens a new one and makes the steps' exchanges; ids: their rows.
    std::unique_ptr<TJournal> FreshWith(const std::vector<Step>& steps, std::vector<std::int64_t>* ids = nullptr) {
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
        auto journal = Open();
        for (const auto& step : steps) {
            now = LocalTimePoint(2024, 3, step.day, 9) + std::chrono::seconds(step.seconds);
            const TTicket ticket = Exchange(*journal,
                                            {.operation = step.operation,
                                             .out_trade_no = step.out_trade_no,
                                             .out_request_no = step.out_request_no,
                                             .amount = step.amount,
                                             .code_life = step.code_life},
                                            step.outcome);
            if (ids) {
                ids->push_back(ticket.id);
            }
        }
        return journal;
    }
};

struct UnsettledCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> unsettled; // indexes of the steps whose rows stay unsettled
};

TEST_F(JournalCaseTest, WhichRowsStayUnsettled) {
    const TExchangeOutcome not_exist = Answer("40004", "", "ACQ.TRADE_NOT_EXIST");
    TExchangeOutcome answer_names_order = Answer("10000", "TRADE_SUCCESS");
    answer_names_order.out_trade_no = "P";
    const std::vector<UnsettledCase> cases = {
        {"paid", {{kPay, "P", "", Answer("10000")}}, {}},
        {"killed before the answer", {{kPay, "P", "", std::nullopt}}, {0}},
        {"refused", {{kPay, "P", "", Answer("40004", "", "ACQ.PAYMENT_AUTH_CODE_INVALID")}}, {}},
        {"failed before reaching the gateway", {{kPay, "P", "", TExchangeOutcome{.state = EState::Failed}}}, {}},
        {"gateway fault", {{kPay, "P", "", Answer("20000")}}, {0}},
        {"lost answer, query finds it paid",
         {{kPay, "P", "", Lost()}, {kQuery, "P", "", Answer("10000", "TRADE_SUCCESS")}},
         {}},
        {"lost answer, query finds no trade", {{kPay, "P", "", Lost()}, {kQuery, "P", "", not_exist}}, {}},
        {"waiting buyer, still waiting",
         {{kPay, "P", "", Answer("10003")}, {kQuery, "P", "", Answer("10000", "WAIT_BUYER_PAY")}},
         {0}},
        {"waiting buyer, cancelled", {{kPay, "P", "", Answer("10003")}, {kCancel, "P", "", Answer("10000")}}, {}},
        {"another trade's answer settles nothing",
         {{kPay, "P", "", Lost()}, {kQuery, "Q", "", Answer("10000", "TRADE_SUCCESS")}},
         {0}},
        {"query by trade number learns the order number",
         {{kPay, "P", "", Lost()}, {kQuery, "", "", answer_names_order}},
         {}},
        {"the answer before settles nothing",
         {{kQuery, "P", "", Answer("10000", "TRADE_SUCCESS")}, {kPay, "P", "", Lost()}},
         {1}},
        {"QR order waits for its buyer", {{kPrecreate, "P", "", Answer("10000")}}, {0}},
        {"QR order not yet scanned", {{kPrecreate, "P", "", Answer("10000")}, {kQuery, "P", "", not_exist}}, {0}},
        {"QR order of unknown code life, closed before scanning",
         {{kPrecreate, "P", "", Answer("10000")}, {kClose, "P", "", not_exist}},
         {0}},
        // A code of 1m is payable until 70 s after its row (the margin): nobody can close it before.
        {"QR order closed before scanning: its code is still payable",
         {{kPrecreate, "P", "", Answer("10000"), "", 5, 0, 60s}, {kClose, "P", "", not_exist, "", 5, 30}},
         {0}},
        {"QR order cancelled before scanning: its code is still payable",
         {{kPrecreate, "P", "", Answer("10000"), "", 5, 0, 60s}, {kCancel, "P", "", not_exist, "", 5, 25}},
         {0}},
        {"QR order asked about within the margin",
         {{kPrecreate, "P", "", Answer("10000"), "", 5, 0, 60s}, {kQuery, "P", "", not_exist, "", 5, 65}},
         {0}},
        {"QR order asked about once its code expired",
         {{kPrecreate, "P", "", Answer("10000"), "", 5, 0, 60s}, {kQuery, "P", "", not_exist, "", 5, 71}},
         {}},
        {"QR order cancelled once its code expired",
         {{kPrecreate, "P", "", Answer("10000"), "", 5, 0, 60s}, {kCancel, "P", "", not_exist, "", 5, 70}},
         {}},
        {"QR order paid",
         {{kPrecreate, "P", "", Answer("10000")}, {kQuery, "P", "", Answer("10000", "TRADE_SUCCESS")}},
         {}},
        {"lost cancel, cancelled again", {{kCancel, "P", "", Lost()}, {kCancel, "P", "", Answer("10000")}}, {}},
        {"lost query is no open trade", {{kQuery, "P", "", Lost()}}, {}},
        {"lost refund", {{kRefund, "P", "R1", Lost()}}, {0}},
        {"lost refund, found by a refund query",
         {{kRefund, "P", "R1", Lost()}, {kRefundQuery, "P", "R1", Answer("10000", "REFUND_SUCCESS")}},
         {}},
        {"lost refund, another request asked about",
         {{kRefund, "P", "R1", Lost()}, {kRefundQuery, "P", "R2", Answer("10000")}},
         {0}},
        {"lost refund without request number: it is the order number",
         {{kRefund, "P", "", Lost()}, {kRefundQuery, "P", "P", Answer("10000")}},
         {}},
        {"lost refund, repeated with an answer",
         {{kRefund, "P", "R1", Lost()}, {kRefund, "P", "R1", Answer("10000")}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> ids;
        auto journal = FreshWith(c.steps, &ids);
        std::vector<std::int64_t> expected;
        for (int index : c.unsettled) {
            expected.push_back(ids[index]);
        }
        std::vector<std::int64_t> unsettled;
        for (const auto& row : journal->Unsettled()) {
            unsettled.push_back(row.id);
        }
        EXPECT_EQ(unsettled, expected);
        std::vector<std::int64_t> marked;
        for (const auto& row : journal->History({.unsettled_only = true})) {
            marked.insert(marked.begin(), row.id);
        }
        EXPECT_EQ(marked, expected);
    }
    EXPECT_TRUE(warnings.empty());
}

TEST_F(JournalTest, DayTotalsOfPaymentsAndRefunds) {
    auto journal = Open();
    auto exchange = [&](const char* operation, const char* order, const char* amount, const char* request,
                        std::optional<TExchangeOutcome> outcome) {
        Exchange(*journal, {.operation = operation, .out_trade_no = order, .out_request_no = request, .amount = amount},
                 outcome);
    };
    now = LocalTimePoint(2024, 3, 4, 12);
    exchange(kPay, "G", "100.00", "", Answer("10000")); // the day before
    now = LocalTimePoint(2024, 3, 5, 9);
    exchange(kPay, "A", "10.00", "", Answer("10000"));
    exchange(kPay, "B", "5.5", "", Answer("10003")); // paid once the buyer confirmed
    exchange(kQuery, "B", "", "", Answer("10000", "TRADE_SUCCESS"));
    exchange(kPay, "C", "3.00", "", Lost());               // outcome unknown: not counted
    exchange(kPay, "E", "2.00", "", Answer("10000"));      // paid, then cancelled: not counted
    exchange(kRefund, "E", "0.50", "R1", Answer("10000")); // refunded in part, then cancelled: not counted
    exchange(kCancel, "E", "", "", Answer("10000"));
    exchange(kPrecreate, "F", "8", "", Answer("10000"));
    exchange(kQuery, "F", "", "", Answer("10000", "TRADE_SUCCESS"));
    exchange(kQuery, "F", "", "", Answer("10000", "TRADE_SUCCESS")); // seen twice, counted once
    exchange(kPrecreate, "H", "4.00", "", Answer("10000"));          // not paid
    exchange(kRefund, "A", "1.25", "R1", Answer("10000"));
    exchange(kRefund, "A", "1.25", "R1", Answer("10000")); // repeated request: refunds once
    exchange(kRefund, "A", "0.75", "R2", Lost());
    exchange(kRefundQuery, "A", "", "R2", Answer("10000", "REFUND_SUCCESS"));
    exchange(kRefund, "B", "1.00", "R1", Answer("40004", "", "ACQ.TRADE_STATUS_ERROR"));
    now = LocalTimePoint(2024, 3, 6, 9);
    exchange(kRefund, "G", "0.50", "", Answer("10000")); // the day after

    struct Case {
        const char* day;
        TDayTotals totals;
        std::int64_t net;
    };
    for (const Case& c : {Case{"2024-03-05", {3, 2350, 2, 200}, 2150}, Case{"2024-03-04", {1, 10000, 0, 0}, 10000},
                          Case{"2024-03-06", {0, 0, 1, 50}, -50}, Case{"2024-03-07", {0, 0, 0, 0}, 0}}) {
        SCOPED_TRACE(c.day);
        const TDayTotals totals = journal->Totals(c.day);
        EXPECT_EQ(totals.payment_count, c.totals.payment_count);
        EXPECT_EQ(totals.payment_cents, c.totals.payment_cents);
        EXPECT_EQ(totals.refund_count, c.totals.refund_count);
        EXPECT_EQ(totals.refund_cents, c.totals.refund_cents);
        EXPECT_EQ(totals.net_cents(), c.net);
    }
}

// A refund counts at the amount the gateway confirmed: a refused request's amount never counts,
// even when the same out_request_no is then accepted with another.
TEST_F(JournalCaseTest, DayTotalsCountARefundAtTheAmountTheGatewayConfirmed) {
    struct TotalsCase {
        const char* name;
        std::vector<Step> steps;
        TDayTotals on_the_5th;
    };
    const TExchangeOutcome paid = Answer("10000");
    const TExchangeOutcome refused = Answer("40004", "", "ACQ.REFUND_AMT_NOT_EQUAL_TOTAL");
    const std::vector<TotalsCase> cases = {
        {"refused, then accepted with the same out_request_no",
         {{kPay, "A", "", paid, "1.00", 5},
          {kRefund, "A", "r1", refused, "2.00", 5},
          {kRefund, "A", "r1", paid, "0.50", 5}},
         {1, 100, 1, 50}},
        {"refused only", {{kPay, "A", "", paid, "1.00", 5}, {kRefund, "A", "r1", refused, "2.00", 5}}, {1, 100, 0, 0}},
        {"repeated out_request_no counts once",
         {{kPay, "A", "", paid, "1.00", 5},
          {kRefund, "A", "r1", paid, "0.30", 5},
          {kRefund, "A", "r1", paid, "0.30", 5}},
         {1, 100, 1, 30}},
        {"refused, retry lost, found done by a refund query",
         {{kPay, "A", "", paid, "1.00", 5},
          {kRefund, "A", "r1", refused, "2.00", 5},
          {kRefund, "A", "r1", Lost(), "0.40", 5},
          {kRefundQuery, "A", "r1", Answer("10000", "REFUND_SUCCESS"), "", 5}},
         {1, 100, 1, 40}},
        {"gateway fault, then accepted",
         {{kPay, "A", "", paid, "1.00", 5},
          {kRefund, "A", "r1", Answer("20000"), "0.60", 5},
          {kRefund, "A", "r1", paid, "0.60", 5}},
         {1, 100, 1, 60}},
        {"cancel after a refund: neither counts",
         {{kPay, "A", "", paid, "1.00", 5}, {kRefund, "A", "r1", paid, "0.30", 5}, {kCancel, "A", "", paid, "", 5}},
         {0, 0, 0, 0}},
        {"refunds of the day before's trade",
         {{kPay, "A", "", paid, "1.00", 4},
          {kRefund, "A", "r1", refused, "2.00", 5},
          {kRefund, "A", "r1", paid, "0.25", 5},
          {kRefund, "A", "r2", paid, "0.10", 5}},
         {0, 0, 2, 35}},
        {"refused the day before, accepted today",
         {{kPay, "A", "", paid, "1.00", 4},
          {kRefund, "A", "r1", refused, "2.00", 4},
          {kRefund, "A", "r1", paid, "0.50", 5}},
         {0, 0, 1, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto journal = FreshWith(c.steps);
        const TDayTotals totals = journal->Totals("2024-03-05");
        EXPECT_EQ(totals.payment_count, c.on_the_5th.payment_count);
        EXPECT_EQ(totals.payment_cents, c.on_the_5th.payment_cents);
        EXPECT_EQ(totals.refund_count, c.on_the_5th.refund_count);
        EXPECT_EQ(totals.refund_cents, c.on_the_5th.refund_cents);
        EXPECT_EQ(totals.net_cents(), c.on_the_5th.net_cents());
    }
    EXPECT_TRUE(warnings.empty());
}

TEST_F(JournalTest, PerMerchantHistoryTotalsAndUnsettled) {
    auto journal = Open();
    // A provider's application "P" acts for merchants M1 and M2 (the same order number at each),
    // and takes one payment of its own.
    auto exchange = [&](const char* merchant, const char* operation, const char* order, const char* amount,
                        const char* request, std::optional<TExchangeOutcome> outcome) {
        Exchange(*journal,
                 {.app_id = "P",
                  .operation = operation,
                  .out_trade_no = order,
                  .out_request_no = request,
                  .amount = amount,
                  .merchant = merchant},
                 outcome);
    };
    exchange("M1", kPay, "A", "10.00", "", Answer("10000"));
    exchange("M2", kPay, "A", "3.00", "", Answer("10000"));
    exchange("M2", kRefund, "A", "1.00", "R1", Answer("10000"));
    exchange("M2", kPay, "B", "7.00", "", Lost());
    exchange("", kPay, "C", "2.00", "", Answer("10000"));
    // M1's query of its order D settles nothing of M2's order D, whose answer was lost.
    exchange("M2", kPay, "D", "4.00", "", Lost());
    exchange("M1", kQuery, "D", "", "", Answer("10000", "TRADE_SUCCESS"));

    struct Case {
        std::optional<std::string> merchant;
        TDayTotals totals;
        std::size_t rows;
        std::size_t unsettled;
    };
    for (const Case& c :
         {Case{"M1", {1, 1000, 0, 0}, 2, 0}, Case{"M2", {1, 300, 1, 100}, 4, 2}, Case{"P", {1, 200, 0, 0}, 1, 0},
          Case{"M3", {0, 0, 0, 0}, 0, 0}, Case{std::nullopt, {3, 1500, 1, 100}, 7, 2}}) {
        SCOPED_TRACE(c.merchant.value_or("all"));
        const TDayTotals totals = journal->Totals("2024-03-05", c.merchant);
        EXPECT_EQ(totals.payment_count, c.totals.payment_count);
        EXPECT_EQ(totals.payment_cents, c.totals.payment_cents);
        EXPECT_EQ(totals.refund_count, c.totals.refund_count);
        EXPECT_EQ(totals.refund_cents, c.totals.refund_cents);
        const auto rows = journal->History({.merchant = c.merchant});
        EXPECT_EQ(rows.size(), c.rows);
        for (const TRow& row : rows) {
            EXPECT_EQ(row.merchant, c.merchant.value_or(row.merchant));
            EXPECT_EQ(row.app_id, "P");
        }
        EXPECT_EQ(journal->Unsettled(c.merchant).size(), c.unsettled);
    }
}

TEST_F(JournalTest, MigratesTheSecondVersionToRowsOfTheApplicationItself) {
    {
        auto journal = Open();
        Exchange(*journal, {.app_id = "2021000000000001", .operation = kPay, .out_trade_no = "V2", .amount = "5"},
                 Answer("10000"));
    }
    RawSql(path, "DROP TABLE bill_settlement; ALTER TABLE exchange DROP COLUMN merchant;"
                 " ALTER TABLE exchange DROP COLUMN code_expires_at; PRAGMA user_version = 2;");
    auto journal = Open();
    ASSERT_TRUE(journal->enabled()) << (warnings.empty() ? "" : warnings[0]);
    const auto rows = journal->History({.merchant = "2021000000000001"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].merchant, "2021000000000001");
    EXPECT_EQ(journal->Totals("2024-03-05", "2021000000000001").payment_cents, 500);
    Exchange(*journal, {.app_id = "P", .operation = kPay, .out_trade_no = "N", .amount = "1", .merchant = "M"},
             Answer("10000"));
    EXPECT_EQ(journal->History({.merchant = "M"}).size(), 1u);
    EXPECT_TRUE(warnings.empty());
}

// The journal's table as its first version wrote it.
constexpr const char* kVersion1Table = R"sql(
CREATE TABLE exchange (
    id INTEGER PRIMARY KEY, started_at TEXT NOT NULL, gateway TEXT NOT NULL, app_id TEXT NOT NULL,
    operation TEXT NOT NULL, out_trade_no TEXT NOT NULL DEFAULT '', trade_no TEXT NOT NULL DEFAULT '',
    out_request_no TEXT NOT NULL DEFAULT '', amount TEXT NOT NULL DEFAULT '', sign_content TEXT NOT NULL,
    state TEXT NOT NULL DEFAULT 'sent' CHECK (state IN ('sent', 'answered', 'failed', 'unknown')),
    code TEXT NOT NULL DEFAULT '', msg TEXT NOT NULL DEFAULT '', sub_code TEXT NOT NULL DEFAULT '',
    sub_msg TEXT NOT NULL DEFAULT '', trade_status TEXT NOT NULL DEFAULT '', answer TEXT NOT NULL DEFAULT '',
    duration_ms INTEGER);
)sql";

TEST_F(JournalTest, MigratesAHandWrittenFirstVersion) {
    std::filesystem::create_directories(dir.File("data/f2fpay"));
    RawSql(path, std::string(kVersion1Table) + R"sql(
INSERT INTO exchange (started_at, gateway, app_id, operation, out_trade_no, amount, sign_content, state, code)
VALUES ('2024-03-05 08:00:00.000', 'g', 'a', 'alipay.trade.pay', 'V1', '12.34', 's', 'answered', '10000'),
       ('2024-03-05 08:01:00.000', 'g', 'a', 'alipay.trade.pay', 'V2', '1.005', 's', 'sent', ''),
       ('2024-03-05 08:02:00.000', 'g', 'a', 'alipay.trade.refund', 'V1', '0.34', 's', 'answered', '10000');
PRAGMA user_version = 1;
)sql");

    auto journal = Open();
    ASSERT_TRUE(journal->enabled()) << (warnings.empty() ? "" : warnings[0]);
    const auto rows = journal->History();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].amount_cents, 1234);
    EXPECT_EQ(rows[1].amount_cents, std::nullopt); // three decimals are no amount
    EXPECT_EQ(rows[1].error, "");
    EXPECT_TRUE(rows[1].unsettled);
    const TDayTotals totals = journal->Totals("2024-03-05");
    EXPECT_EQ(totals.payment_cents, 1234);
    EXPECT_EQ(totals.refund_cents, 34);

    Exchange(*journal, {.operation = kPay, .out_trade_no = "NEW", .amount = "1"}, Answer("10000"));
    EXPECT_EQ(journal->History().size(), 4u);
    journal.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    auto scalar = [&](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK);
        std::string value = sqlite3_step(statement) == SQLITE_ROW
                                ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                                : "";
        sqlite3_finalize(statement);
        return value;
    };
    EXPECT_EQ(scalar("PRAGMA user_version"), std::to_string(kSchemaVersion));
    EXPECT_EQ(
        scalar("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name)"),
        "exchange_time,exchange_trade");
    EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
    sqlite3_close(db);
    EXPECT_TRUE(warnings.empty());
}

// Version 2 to 3: each QR order's row learns when its code expires, from its request's
// qr_code_timeout_express (the gateway's 2h without one, a whole day when it cannot tell), and
// stays unsettled until a look at the trade after then.
TEST_F(JournalTest, MigratesVersion2WithTheExpiryOfEachQrCode) {
    std::filesystem::create_directories(dir.File("data/f2fpay"));
    RawSql(path, std::string(kVersion1Table) + R"sql(
ALTER TABLE exchange ADD COLUMN amount_cents INTEGER;
ALTER TABLE exchange ADD COLUMN error TEXT NOT NULL DEFAULT '';
CREATE INDEX exchange_time ON exchange (started_at);
CREATE INDEX exchange_trade ON exchange (COALESCE(NULLIF(out_trade_no, ''), trade_no));
INSERT INTO exchange (started_at, gateway, app_id, operation, out_trade_no, sign_content, state, code, sub_code)
VALUES ('2024-03-05 08:00:00.000', 'g', 'a', 'alipay.trade.precreate', 'Q1',
        'biz_content={"out_trade_no":"Q1","qr_code_timeout_express":"5m"}', 'answered', '10000', ''),
       ('2024-03-05 08:00:30.000', 'g', 'a', 'alipay.trade.cancel', 'Q1', 's', 'answered', '40004',
        'ACQ.TRADE_NOT_EXIST'),
       ('2024-03-05 08:10:00.000', 'g', 'a', 'alipay.trade.precreate', 'Q2',
        'biz_content={"out_trade_no":"Q2"}', 'answered', '10000', ''),
       ('2024-03-05 08:20:00.000', 'g', 'a', 'alipay.trade.precreate', 'Q3',
        'biz_content={"qr_code_timeout_express":"1c"}', 'answered', '10000', ''),
       ('2024-03-05 08:30:00.000', 'g', 'a', 'alipay.trade.pay', 'P1', 's', 'answered', '10000', ''),
       ('2024-03-05 08:06:00.000', 'g', 'a', 'alipay.trade.query', 'Q1', 's', 'answered', '40004',
        'ACQ.TRADE_NOT_EXIST');
PRAGMA user_version = 2;
)sql");

    auto journal = Open();
    ASSERT_TRUE(journal->enabled()) << (warnings.empty() ? "" : warnings[0]);
    std::map<std::string, std::string> expiry;
    for (const auto& row : journal->History()) {
        if (row.operation == kPrecreate || row.operation == kPay) {
            expiry[row.out_trade_no] = row.code_expires_at;
        }
    }
    EXPECT_EQ(expiry["Q1"], "2024-03-05 08:05:10.000");
    EXPECT_EQ(expiry["Q2"], "2024-03-05 10:10:10.000");
    EXPECT_EQ(expiry["Q3"], "2024-03-06 08:20:10.000");
    EXPECT_EQ(expiry["P1"], "");
    // Q1's cancel came while its code was payable; the query after its expiry settles it.
    std::vector<std::string> open;
    for (const auto& row : journal->Unsettled()) {
        open.push_back(row.out_trade_no);
    }
    EXPECT_EQ(open, (std::vector<std::string>{"Q2", "Q3"}));
    Exchange(*journal, {.operation = kPrecreate, .out_trade_no = "NEW", .code_life = 60s}, Answer("10000"));
    EXPECT_EQ(journal->History({.out_trade_no = "NEW"}).at(0).code_expires_at, "2024-03-05 09:01:10.000");
    EXPECT_TRUE(warnings.empty());
}

// A journal that cannot be written: the caller is warned once, and every call goes on.
TEST_F(JournalTest, UnusableJournalWarnsOnceAndGoesOn) {
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> prepare; // returns the journal's path
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"a folder",
         [](const TempDir& d) {
             std::filesystem::create_directories(d.File("folder"));
             return d.File("folder");
         },
         "cannot"},
        // A final symbolic link is not followed, so nothing is created where it points.
        {"a dangling symbolic link",
         [](const TempDir& d) {
             std::filesystem::create_symlink(d.File("elsewhere.sqlite"), d.File("link.sqlite"));
             return d.File("link.sqlite");
         },
         "is a symbolic link"},
        {"a journal others can read",
         [](const TempDir& d) {
             RawSql(d.File("readable.sqlite"), "CREATE TABLE t (x);");
             chmod(d.File("readable.sqlite").c_str(), 0644);
             return d.File("readable.sqlite");
         },
         "others can read or write it (mode 0644); make it yours alone: chmod 600 "},
        {"a journal others can write",
         [](const TempDir& d) {
             RawSql(d.File("writable.sqlite"), "CREATE TABLE t (x);");
             chmod(d.File("writable.sqlite").c_str(), 0666);
             return d.File("writable.sqlite");
         },
         "(mode 0666)"},
        {"under a file",
         [](const TempDir& d) {
             WriteFile(d.File("plain"), "x");
             return d.File("plain/journal.sqlite");
         },
         "Not a directory"},
        {"not a database",
         [](const TempDir& d) {
             WriteFile(d.File("garbage.sqlite"), std::string(4096, 'x'));
             chmod(d.File("garbage.sqlite").c_str(), 0600);
             return d.File("garbage.sqlite");
         },
         "not a database"},
        {"written by a newer program",
         [](const TempDir& d) {
             RawSql(d.File("newer.sqlite"), "PRAGMA user_version = 99;");
             return d.File("newer.sqlite");
         },
         "newer"},
        {"read-only",
         [](const TempDir& d) {
             RawSql(d.File("ro.sqlite"), "CREATE TABLE t (x);");
             chmod(d.File("ro.sqlite").c_str(), 0400);
             return d.File("ro.sqlite");
         },
         "read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "read-only" && geteuid() == 0) {
            continue; // the superuser writes a file of any mode
        }
        warnings.clear();
        auto journal = Open(c.prepare(dir), std::chrono::milliseconds(100));
        EXPECT_FALSE(journal->enabled());
        for (int i = 0; i < 2; ++i) {
            const TTicket ticket = journal->Begin({.operation = kPay, .out_trade_no = "P", .sign_content = "s"});
            EXPECT_EQ(ticket.id, 0);
            journal->Complete(ticket, Answer("10000"));
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        EXPECT_THROW(journal->History(), EJournalError);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere.sqlite")));
}

TEST_F(JournalTest, LockedJournalWarnsAndTheExchangeGoesOn) {
    auto journal = Open(std::chrono::milliseconds(50));
    const TTicket first = journal->Begin({.operation = kPay, .out_trade_no = "P1", .sign_content = "s"});
    ASSERT_NE(first.id, 0);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    journal->Complete(first, Answer("10000")); // waits 50 ms for the lock, then gives up
    const TTicket second = journal->Begin({.operation = kPay, .out_trade_no = "P2", .sign_content = "s"});
    EXPECT_EQ(second.id, 0);
    journal->Complete(second, Answer("10000"));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("locked"), std::string::npos) << warnings[0];
    EXPECT_FALSE(journal->enabled());
    // What was written before stays, unsettled, for the next process to see.
    const auto rows = Open()->History();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, EState::Sent);
    EXPECT_TRUE(rows[0].unsettled);
}

// A query's rows are not waited for: they are written by the journal's thread, in the order
// of the calls among the rows that are waited for, and all of them before a read of the
// journal and before it is gone, also when more come than its queue holds.
TEST_F(JournalTest, RowsOfQueriesAreWrittenInOrderWithoutWaiting) {
    auto journal = Open();
    const TTicket query = journal->Begin({.operation = kQuery, .out_trade_no = "P", .sign_content = "s"});
    EXPECT_EQ(query.id, 0);
    ASSERT_NE(query.row, nullptr);
    const TTicket pay = journal->Begin({.operation = kPay, .out_trade_no = "P", .sign_content = "s"});
    ASSERT_NE(pay.id, 0);
    journal->Complete(pay, Lost());
    // The query was asked before the payment was sent: its answer, though it came after,
    // settles nothing. Its row is first, as its call was.
    journal->Complete(query, Answer("10000", "TRADE_SUCCESS"));
    const auto unsettled = journal->Unsettled();
    ASSERT_EQ(unsettled.size(), 1u);
    EXPECT_EQ(unsettled[0].id, pay.id);
    EXPECT_LT(query.row->id, pay.id);
    EXPECT_EQ(journal->History({.out_trade_no = "P"}).back().state, EState::Answered);

    // Several threads at once, queries mostly and a payment now and then, more rows than wait
    // at a time; every row is there and complete once the journal is gone.
    constexpr int kThreads = 8;
    constexpr int kCount = 400;
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < kCount; ++i) {
                const std::string order = "T" + std::to_string(t) + "-" + std::to_string(i);
                Exchange(*journal, {.operation = i % 50 == 0 ? kPay : kQuery, .out_trade_no = order},
                         Answer("10000", "TRADE_SUCCESS"));
            }
        });
    }
    for (auto& thread : pool) {
        thread.join();
    }
    journal.reset();
    const auto rows = Open()->History();
    EXPECT_EQ(rows.size(), 2u + kThreads * kCount);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const TRow& r) { return r.state == EState::Answered; }),
              static_cast<std::ptrdiff_t>(rows.size()) - 1); // all but the lost payment
    EXPECT_TRUE(warnings.empty());
}

// A query's row that cannot be written is warned of on a thread that uses the journal, not on
// the journal's own: the window and the command line give the warning callback no lock.
TEST_F(JournalTest, WarningOfAQueryRowComesOnTheCallersThread) {
    std::vector<std::thread::id> warned_on;
    auto journal = std::make_unique<TJournal>(
        path, TJournalOptions{.warn = [&](const std::string&) { warned_on.push_back(std::this_thread::get_id()); },
                              .busy_timeout = std::chrono::milliseconds(50)});
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const TTicket query = journal->Begin({.operation = kQuery, .out_trade_no = "Q", .sign_content = "s"});
    journal->Complete(query, Answer("10000"));
    journal->Flush();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_FALSE(journal->enabled());
    journal.reset();
    EXPECT_EQ(warned_on, std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(JournalTest, DisabledJournalIsSilent) {
    auto journal = TJournal::Disabled();
    EXPECT_FALSE(journal->enabled());
    EXPECT_EQ(journal->Begin({.operation = kPay}).id, 0);
    EXPECT_THROW(journal->Totals("2024-03-05"), EJournalError);
}

TEST(JournalPath, DefaultFollowsTheDataHome) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> path;
    };
    const std::vector<Case> cases = {
        {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/f2fpay/journal.sqlite"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/f2fpay/journal.sqlite"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/f2fpay/journal.sqlite"},
        {{{"HOME", "/home/u"}}, "/home/u/.local/share/f2fpay/journal.sqlite"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.value_or("none"));
        EXPECT_EQ(DefaultJournalPath([&](const std::string& name) -> std::optional<std::string> {
                      const auto it = c.env.find(name);
                      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
                  }),
                  c.path);
    }
}

} // namespace
} // namespace f2fpay::testing
