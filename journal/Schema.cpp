#include "Schema.h"

#include <string>
#include <utility>
#include <vector>

#include "Journal.h"
#include "Money.h"
#include "QrCodeLife.h"

namespace f2fpay::journal {
namespace {

// The code life of a QR order's request as its row's sign content names it: the longest a code
// can live when the content cannot be read, or for "1c" (until midnight), so that the order is
// rather kept open too long than settled while its code may still be paid.
std::chrono::seconds StoredCodeLife(const std::string& sign_content) {
    static const std::string kName = "\"qr_code_timeout_express\":\"";
    const std::size_t at = sign_content.find(kName);
    std::string value;
    if (at != std::string::npos) {
        const std::size_t begin = at + kName.size();
        value = sign_content.substr(begin, sign_content.find('"', begin) - begin);
    }
    const auto life = value == "1c" ? std::nullopt : QrCodeLife(value, {});
    return life.value_or(std::chrono::days(1));
}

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

// Version 3: when the code of a QR order's row expires, so that the order stays unsettled until
// then (filled for the rows already there from the qr_code_timeout_express of their request).
void MigrateToVersion3(TDatabase& db) {
    db.Execute("ALTER TABLE exchange ADD COLUMN code_expires_at TEXT NOT NULL DEFAULT ''");
    std::vector<std::pair<std::int64_t, std::int64_t>> lives;
    {
        TStatement select(db, "SELECT id, sign_content FROM exchange WHERE operation = 'alipay.trade.precreate'");
        while (select.Step()) {
            lives.emplace_back(select.Int(0), StoredCodeLife(select.Text(1)).count());
        }
    }
    TStatement update(db, "UPDATE exchange SET code_expires_at = strftime('%Y-%m-%d %H:%M:%f', started_at,"
                          " '+' || ?2 || ' seconds') WHERE id = ?1");
    for (const auto& [id, seconds] : lives) {
        update.Bind(1, id).Bind(2, seconds + kQrExpiryMargin.count());
        update.Run();
        update.Reset();
    }
}

// Version 4: the merchant each exchange was for, when an app_auth_token acted for one; empty for
// the application's own, which the rows written before all are.
void MigrateToVersion4(TDatabase& db) {
    db.Execute("ALTER TABLE exchange ADD COLUMN merchant TEXT NOT NULL DEFAULT ''");
}

// Version 5: the rows whose open outcome a bill of the gateway decided, with that bill, so
// that reconciling a day settles them once and says by which bill.
void MigrateToVersion5(TDatabase& db) {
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
constexpr TMigrationStep kSteps[] = {CreateVersion1, MigrateToVersion2, MigrateToVersion3, MigrateToVersion4,
                                     MigrateToVersion5};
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
