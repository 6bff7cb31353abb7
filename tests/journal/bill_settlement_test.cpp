// Schema version 3: a journal of version 2 is migrated in one step, its open rows stay open
// until a bill settles them, and the settlement names the bill and counts the trade as paid.
#include <sqlite3.h>

#include <filesystem>

#include "JournalTestKit.h"
#include "Ledger.h"

namespace f2fpay::testing {
namespace {

std::string Scalar(const std::string& file, const char* sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::string value;
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

TEST_F(JournalTest, MigratesTheSecondVersionAndSettlesByABill) {
    std::filesystem::create_directories(dir.File("data/f2fpay"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, R"sql(
CREATE TABLE exchange (
    id INTEGER PRIMARY KEY, started_at TEXT NOT NULL, gateway TEXT NOT NULL, app_id TEXT NOT NULL,
    operation TEXT NOT NULL, out_trade_no TEXT NOT NULL DEFAULT '', trade_no TEXT NOT NULL DEFAULT '',
    out_request_no TEXT NOT NULL DEFAULT '', amount TEXT NOT NULL DEFAULT '', sign_content TEXT NOT NULL,
    state TEXT NOT NULL DEFAULT 'sent' CHECK (state IN ('sent', 'answered', 'failed', 'unknown')),
    code TEXT NOT NULL DEFAULT '', msg TEXT NOT NULL DEFAULT '', sub_code TEXT NOT NULL DEFAULT '',
    sub_msg TEXT NOT NULL DEFAULT '', trade_status TEXT NOT NULL DEFAULT '', answer TEXT NOT NULL DEFAULT '',
    duration_ms INTEGER, amount_cents INTEGER, error TEXT NOT NULL DEFAULT '');
CREATE INDEX exchange_time ON exchange (started_at);
CREATE INDEX exchange_trade ON exchange (COALESCE(NULLIF(out_trade_no, ''), trade_no));
INSERT INTO exchange (started_at, gateway, app_id, operation, out_trade_no, amount, amount_cents, sign_content,
                      state, error)
VALUES ('2024-03-05 08:00:00.000', 'g', 'a', 'alipay.trade.pay', 'W1', '12.34', 1234, 's', 'unknown', 'lost');
PRAGMA user_version = 2;
)sql",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // as the journal makes its file: the user's alone
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    auto journal = Open();
    ASSERT_TRUE(journal->enabled()) << (warnings.empty() ? "" : warnings[0]);
    EXPECT_EQ(Scalar(path, "PRAGMA user_version"), std::to_string(kSchemaVersion));
    ASSERT_EQ(journal->Unsettled().size(), 1u);
    const std::string from = "2024-03-05 00:00:00.000";
    const std::string to = "2024-03-06 00:00:00.000";
    TLedger ledger = journal->Ledger(from, to);
    EXPECT_TRUE(ledger.payments.empty());
    ASSERT_EQ(ledger.unsettled.size(), 1u);

    journal->SettleByBill({{ledger.unsettled[0].id, false}}, "trade 2024-03-05");
    EXPECT_TRUE(journal->Unsettled().empty());
    ledger = journal->Ledger(from, to);
    ASSERT_EQ(ledger.payments.size(), 1u);
    EXPECT_EQ(ledger.payments[0].out_trade_no, "W1");
    EXPECT_EQ(ledger.payments[0].cents, 1234);
    EXPECT_TRUE(ledger.unsettled.empty());
    // The other days' rows are not read: the span of the day before holds nothing.
    EXPECT_TRUE(journal->Ledger("2024-03-04 00:00:00.000", from).payments.empty());
    journal.reset();
    EXPECT_EQ(Scalar(path, "SELECT outcome || ' ' || bill FROM bill_settlement"), "paid trade 2024-03-05");
    EXPECT_TRUE(warnings.empty());
}

// A day is read from the index of the rows' time, and each trade's other rows from the index
// of the trade: no statement scans the table.
TEST_F(JournalTest, ReadingADayUsesTheIndexes) {
    Open().reset(); // the schema
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (const char* sql : LedgerStatements()) {
        sqlite3_stmt* plan = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, (std::string("EXPLAIN QUERY PLAN ") + sql).c_str(), -1, &plan, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        std::string steps;
        while (sqlite3_step(plan) == SQLITE_ROW) {
            steps += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
            steps += '\n';
        }
        sqlite3_finalize(plan);
        EXPECT_NE(steps.find("SEARCH r USING INDEX exchange_time"), std::string::npos) << steps;
        for (const char* scan : {"SCAN r", "SCAN e", "SCAN o", "SCAN exchange"}) {
            EXPECT_EQ(steps.find(scan), std::string::npos) << steps;
        }
    }
    sqlite3_close(db);
}

} // namespace
} // namespace f2fpay::testing
