#include "Schema.h"

#include <string>
#include <utility>
#include <vector>

#include "Journal.h"
#include "Money.h"

namespace f2fpay::journal {
namespace {

// Version 1: one row per exchange, written when the request is sent, completed when it ends.
void CreateVersion1(TDatabase& db) {
    db.Execute(R"sql(
CREATE TABLE exchange (
    id INTEGER PRIMARY KEY,
    started_at TEXT NOT NULL,
    gateway TEXT NOT NULL,
    app_id TEXT NOT NULL,
    operation TEXT NOT NULL,
    out_trade_no TEXT NOT NULL DEFAULT '',
    trade_no TEXT NOT NULL DEFAULT '',
    out_request_no TEXT NOT NULL DEFAULT '',
    amount TEXT NOT NULL DEFAULT '',
    sign_content TEXT NOT NULL,
    state TEXT NOT NULL DEFAULT 'sent' CHECK (state IN ('sent', 'answered', 'failed', 'unknown')),
    code TEXT NOT NULL DEFAULT '',
    msg TEXT NOT NULL DEFAULT '',
    sub_code TEXT NOT NULL DEFAULT '',
    sub_msg TEXT NOT NULL DEFAULT '',
    trade_status TEXT NOT NULL DEFAULT '',
    answer TEXT NOT NULL DEFAULT '',
    duration_ms INTEGER
)
)sql");
}

// Version 2: amounts in whole cents for the day totals (filled from the amount texts already
// there), the client's message of a failed exchange, and indexes for the day and the trade.
void MigrateToVersion2(TDatabase& db) {
    db.Execute("ALTER TABLE exchange ADD COLUMN amount_cents INTEGER");
    db.Execute("ALTER TABLE exchange ADD COLUMN error TEXT NOT NULL DEFAULT ''");
    std::vector<std::pair<std::int64_t, std::string>> amounts;
    {
        TStatement select(db, "SELECT id, amount FROM exchange WHERE amount <> ''");
        while (select.Step()) {
            amounts.emplace_back(select.Int(0), select.Text(1));
        }
    }
    TStatement update(db, "UPDATE exchange SET amount_cents = ?2 WHERE id = ?1");
    for (const auto& [id, amount] : amounts) {
        update.Bind(1, id).Bind(2, ParseAmount(amount));
        update.Run();
        update.Reset();
    }
    db.Execute("CREATE INDEX exchange_time ON exchange (started_at)");
    db.Execute("CREATE INDEX exchange_trade ON exchange (COALESCE(NULLIF(out_trade_no, ''), trade_no))");
}

// Version 3: the rows whose open outcome a bill of the gateway decided, with that bill, so
// that reconciling a day settles them once and says by which bill.
void MigrateToVersion3(TDatabase& db) {
    db.Execute(R"sql(
CREATE TABLE bill_settlement (
    exchange_id INTEGER PRIMARY KEY REFERENCES exchange (id),
    outcome TEXT NOT NULL CHECK (outcome IN ('paid', 'refunded')),
    bill TEXT NOT NULL,
    settled_at TEXT NOT NULL
)
)sql");
}

// steps[i] brings version i to version i + 1.
constexpr TMigrationStep kSteps[] = {CreateVersion1, MigrateToVersion2, MigrateToVersion3};
static_assert(std::size(kSteps) == kSchemaVersion);

} // namespace

void Migrate(TDatabase& db) {
    try {
        MigrateSchema(db, kSteps);
    } catch (const ESchemaTooNew& e) {
        throw EJournalError("the journal's " + std::string(e.what()));
    }
}

} // namespace f2fpay::journal
