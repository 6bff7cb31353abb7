#include "SandboxDb.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "NameTable.h"
#include "Sqlite.h"

namespace f2fpay::sandbox {

namespace {

using journal::ESchemaTooNew;
using journal::ESqliteError;
using journal::TDatabase;
using journal::TMigrationStep;
using journal::TStatement;

// SQLite's primary result codes that tell what is wrong with the file itself.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADb = 26;

// How long a start waits for a sandbox that is still stopping to let go of the file.
constexpr std::chrono::milliseconds kLockWait{3000};

constexpr const char* kClockOffset = "clock_offset_seconds";

// Version 1: the trades with their refunds, the unscanned precreated orders, the applications and
// the settings (the clock's offset). Times the sandbox compares are nanoseconds since the epoch;
// the gateway's own stamps (gmt_*) are kept as the texts that were answered. The CHECKs use OR,
// not IN: SQLite would build a temporary table for an IN list at every write.
void CreateVersion1(TDatabase& db) {
    db.Execute(R"sql(
CREATE TABLE setting (
    name TEXT PRIMARY KEY,
    value INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE app (
    app_id TEXT PRIMARY KEY,
    public_key_pem TEXT NOT NULL,
    app_cert_sn TEXT -- NULL in public key mode
) WITHOUT ROWID;
CREATE TABLE pending_order (
    token TEXT PRIMARY KEY,
    app_id TEXT NOT NULL,
    out_trade_no TEXT NOT NULL,
    total_cents INTEGER NOT NULL CHECK (total_cents >= 0),
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    store_id TEXT NOT NULL,
    terminal_id TEXT NOT NULL,
    operator_id TEXT NOT NULL,
    expires_at_ns INTEGER NOT NULL,
    after_scan_minutes INTEGER, -- NULL: the trade closes when the code expires
    after_scan_end_of_day INTEGER NOT NULL CHECK (after_scan_end_of_day BETWEEN 0 AND 1),
    UNIQUE (app_id, out_trade_no)
) WITHOUT ROWID;
CREATE TABLE trade (
    trade_no TEXT PRIMARY KEY,
    app_id TEXT NOT NULL,
    out_trade_no TEXT NOT NULL,
    total_cents INTEGER NOT NULL CHECK (total_cents >= 0),
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    store_id TEXT NOT NULL,
    terminal_id TEXT NOT NULL,
    operator_id TEXT NOT NULL,
    trans_currency TEXT NOT NULL,
    settle_currency TEXT NOT NULL,
    status TEXT NOT NULL CHECK (status = 'WAIT_BUYER_PAY' OR status = 'TRADE_SUCCESS' OR status = 'TRADE_CLOSED'),
    confirmation TEXT NOT NULL
        CHECK (confirmation = 'none' OR confirmation = 'on_page' OR confirmation = 'by_itself' OR confirmation = 'never'),
    confirms_at_ns INTEGER,
    expires_at_ns INTEGER,
    expired INTEGER NOT NULL CHECK (expired BETWEEN 0 AND 1),
    qr_token TEXT NOT NULL,
    buyer_logon_id TEXT NOT NULL,
    buyer_user_id TEXT NOT NULL,
    gmt_create TEXT NOT NULL,
    gmt_payment TEXT NOT NULL,
    refunded_cents INTEGER NOT NULL CHECK (refunded_cents BETWEEN 0 AND total_cents),
    UNIQUE (app_id, out_trade_no)
) WITHOUT ROWID;
CREATE TABLE refund (
    trade_no TEXT NOT NULL REFERENCES trade (trade_no),
    out_request_no TEXT NOT NULL, -- empty for the refund of a cancel
    seq INTEGER NOT NULL, -- 0, 1, ... in the order of the refunds
    amount_cents INTEGER NOT NULL CHECK (amount_cents >= 0),
    refund_reason TEXT NOT NULL,
    gmt_refund_pay TEXT NOT NULL,
    royalties TEXT, -- refund_royalty_parameters as kept (JSON), NULL when not given
    PRIMARY KEY (trade_no, out_request_no)
) WITHOUT ROWID;
)sql");
}

// Version 2: the asynchronous notifications. notify_subscription: where an order's notifications
// go (the notify_url of the request that made it); notification: each one as sent, with what
// comes next; notify_try: its tries, as the buyer's pages show them.
void CreateVersion2(TDatabase& db) {
    db.Execute(R"sql(
CREATE TABLE notify_subscription (
    app_id TEXT NOT NULL,
    out_trade_no TEXT NOT NULL,
    url TEXT NOT NULL,
    charset TEXT NOT NULL,
    sign_type TEXT NOT NULL,
    cert_mode INTEGER NOT NULL CHECK (cert_mode BETWEEN 0 AND 1),
    PRIMARY KEY (app_id, out_trade_no)
) WITHOUT ROWID;
CREATE TABLE notification (
    id INTEGER PRIMARY KEY,
    notify_id TEXT NOT NULL,
    app_id TEXT NOT NULL,
    out_trade_no TEXT NOT NULL,
    trade_no TEXT NOT NULL,
    event TEXT NOT NULL CHECK (event = 'paid' OR event = 'closed' OR event = 'cancelled' OR event = 'refunded'),
    trade_status TEXT NOT NULL,
    url TEXT NOT NULL,
    charset TEXT NOT NULL,
    sign_type TEXT NOT NULL,
    cert_mode INTEGER NOT NULL CHECK (cert_mode BETWEEN 0 AND 1),
    fields TEXT NOT NULL, -- form-encoded UTF-8, without notify_time, sign_type and sign
    body TEXT NOT NULL, -- the signed body of the latest try as sent; empty before the first
    state TEXT NOT NULL CHECK (state = 'pending' OR state = 'delivered' OR state = 'gave_up' OR state = 'refused'
        OR state = 'dropped'),
    refusal TEXT NOT NULL,
    tampered INTEGER NOT NULL CHECK (tampered BETWEEN 0 AND 1),
    twice INTEGER NOT NULL CHECK (twice BETWEEN 0 AND 1),
    first_due_ns INTEGER NOT NULL,
    due_ns INTEGER NOT NULL
);
CREATE TABLE notify_try (
    notification_id INTEGER NOT NULL REFERENCES notification (id) ON DELETE CASCADE,
    seq INTEGER NOT NULL, -- 0, 1, ... in the order of the tries
    time TEXT NOT NULL,
    http_status INTEGER NOT NULL, -- 0: no HTTP answer
    answer_head BLOB NOT NULL, -- the answer's first bytes as received, or why there was none
    duplicate INTEGER NOT NULL CHECK (duplicate BETWEEN 0 AND 1),
    PRIMARY KEY (notification_id, seq)
) WITHOUT ROWID;
)sql");
}

// Version 3: acting for other merchants. app_auth_code: the codes of the authorisation page not
// yet exchanged; app_auth_token: every token issued, with its refresh token and state; and
// notify_subscription.provider_app_id: the provider application whose request (with the
// merchant's token) made the order, empty for the merchant's own.
void CreateVersion3(TDatabase& db) {
    db.Execute(R"sql(
CREATE TABLE app_auth_code (
    code TEXT PRIMARY KEY,
    provider_app_id TEXT NOT NULL,
    auth_app_id TEXT NOT NULL,
    expires_at_ns INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE app_auth_token (
    app_auth_token TEXT PRIMARY KEY,
    app_refresh_token TEXT NOT NULL UNIQUE,
    provider_app_id TEXT NOT NULL,
    auth_app_id TEXT NOT NULL,
    user_id TEXT NOT NULL,
    expires_at_ns INTEGER NOT NULL,
    refresh_expires_at_ns INTEGER NOT NULL,
    state TEXT NOT NULL CHECK (state = 'valid' OR state = 'refreshed' OR state = 'revoked')
) WITHOUT ROWID;
ALTER TABLE notify_subscription ADD COLUMN provider_app_id TEXT NOT NULL DEFAULT '';
)sql");
}

constexpr TMigrationStep kSteps[] = {CreateVersion1, CreateVersion2, CreateVersion3};
static_assert(std::size(kSteps) == kSandboxDbVersion);

constexpr const char* kTradeColumns =
    "trade_no, app_id, out_trade_no, total_cents, subject, body, store_id, terminal_id, operator_id,"
    " trans_currency, settle_currency, status, confirmation, confirms_at_ns, expires_at_ns, expired, qr_token,"
    " buyer_logon_id, buyer_user_id, gmt_create, gmt_payment, refunded_cents";
constexpr const char* kNotificationColumns =
    "id, notify_id, app_id, out_trade_no, trade_no, event, trade_status, url, charset, sign_type, cert_mode, fields,"
    " body, state, refusal, tampered, twice, first_due_ns, due_ns";
constexpr const char* kPendingColumns =
    "token, app_id, out_trade_no, total_cents, subject, body, store_id, terminal_id, operator_id, expires_at_ns,"
    " after_scan_minutes, after_scan_end_of_day";

std::int64_t Nanoseconds(TTimePoint when) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

std::optional<std::int64_t> Nanoseconds(const std::optional<TTimePoint>& when) {
    return when ? std::optional<std::int64_t>(Nanoseconds(*when)) : std::nullopt;
}

TTimePoint FromNanoseconds(std::int64_t count) {
    return TTimePoint(std::chrono::duration_cast<TTimePoint::duration>(std::chrono::nanoseconds(count)));
}

std::optional<TTimePoint> FromNanoseconds(const std::optional<std::int64_t>& count) {
    return count ? std::optional<TTimePoint>(FromNanoseconds(*count)) : std::nullopt;
}

constexpr TNameTable<TConfirmation> kConfirmationNames[] = {
    {TConfirmation::None, "none"},
    {TConfirmation::OnPage, "on_page"},
    {TConfirmation::ByItself, "by_itself"},
    {TConfirmation::Never, "never"},
};

TTradeStatus StatusFromName(const std::string& text) {
    for (TTradeStatus status : {TTradeStatus::WaitBuyerPay, TTradeStatus::TradeSuccess, TTradeStatus::TradeClosed}) {
        if (text == StatusName(status)) {
            return status;
        }
    }
    return TTradeStatus::WaitBuyerPay;
}

constexpr TNameTable<TNotifyState> kNotifyStateNames[] = {
    {TNotifyState::Pending, "pending"}, {TNotifyState::Delivered, "delivered"}, {TNotifyState::GaveUp, "gave_up"},
    {TNotifyState::Refused, "refused"}, {TNotifyState::Dropped, "dropped"},
};

// Binds the order's fields from ?first on, in the order of the columns above.
int BindOrder(TStatement& statement, int first, const TOrder& order) {
    statement.Bind(first, order.app_id);
    statement.Bind(first + 1, order.out_trade_no);
    statement.Bind(first + 2, std::int64_t{order.total});
    int index = first + 3;
    for (const std::string* text :
         {&order.subject, &order.body, &order.store_id, &order.terminal_id, &order.operator_id}) {
        statement.Bind(index++, *text);
    }
    return index;
}

int ReadOrder(const TStatement& statement, int first, TOrder& order) {
    int column = first;
    order.app_id = statement.Text(column++);
    order.out_trade_no = statement.Text(column++);
    order.total = statement.Int(column++);
    for (std::string* text : {&order.subject, &order.body, &order.store_id, &order.terminal_id, &order.operator_id}) {
        *text = statement.Text(column++);
    }
    return column;
}

// The two statements that save a row, both with the columns' values as ?1, ?2... in order:
// "UPDATE table SET <the columns from the fixed-th on> WHERE <the first> = ?1" and "INSERT INTO
// table (columns) VALUES (?1, ...)". (An UPSERT would make SQLite build a temporary table each time.)
std::pair<std::string, std::string> SaveSql(const std::string& table, const std::string& columns, int fixed) {
    std::string values;
    std::string updates;
    int index = 0;
    for (std::size_t start = 0; start < columns.size(); ++index) {
        const std::size_t end = std::min(columns.find(',', start), columns.size());
        std::string name = columns.substr(start, end - start);
        name.erase(0, name.find_first_not_of(' '));
        const std::string parameter = "?" + std::to_string(index + 1);
        values += (index == 0 ? "" : ", ") + parameter;
        if (index >= fixed) {
            updates += (updates.empty() ? "" : ", ") + name + " = " + parameter;
        }
        start = end + 1;
    }
    const std::string key = columns.substr(0, columns.find(','));
    return {"UPDATE " + table + " SET " + updates + " WHERE " + key + " = ?1",
            "INSERT INTO " + table + " (" + columns + ") VALUES (" + values + ")"};
}

struct TSaveStatements {
    TSaveStatements(TDatabase& db, const std::pair<std::string, std::string>& sql)
        : update(db, sql.first.c_str()), insert(db, sql.second.c_str()) {}

    // Binds the row to the update, and when there was no such row, to the insert.
    template <class BindRow> void Save(TDatabase& db, BindRow&& bind) {
        update.Reset();
        bind(update);
        update.Run();
        if (db.Changes() == 0) {
            insert.Reset();
            bind(insert);
            insert.Run();
        }
    }

    TStatement update;
    TStatement insert;
};

// Creates the file with mode 0600 when it is missing (SQLite gives its -wal file the same mode).
void CreateFile(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw ESandboxDbError("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    close(fd);
}

} // namespace

struct TSandboxDb::TImpl {
    explicit TImpl(const std::string& path) : db(path) {}

    void Prepare() {
        // A trade's number, application and order number never change.
        save_trade.emplace(db, SaveSql("trade", kTradeColumns, 3));
        save_refund.emplace(db, "INSERT INTO refund (trade_no, seq, out_request_no, amount_cents, refund_reason,"
                                " gmt_refund_pay, royalties) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        save_pending.emplace(db, SaveSql("pending_order", kPendingColumns, 1));
        // A notification's number and what it notifies never change.
        save_notification.emplace(db, SaveSql("notification", kNotificationColumns, 1));
        forget_tries.emplace(db, "DELETE FROM notify_try WHERE notification_id = ?1");
        save_try.emplace(db, "INSERT INTO notify_try (notification_id, seq, time, http_status, answer_head, duplicate)"
                             " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        forget_notification.emplace(db, "DELETE FROM notification WHERE id = ?1");
    }

    TDatabase db;
    std::optional<TSaveStatements> save_trade;
    std::optional<TStatement> save_refund;
    std::optional<TSaveStatements> save_pending;
    std::optional<TSaveStatements> save_notification;
    std::optional<TStatement> forget_tries;
    std::optional<TStatement> save_try;
    std::optional<TStatement> forget_notification;
};

template <class Step> auto TSandboxDb::Guarded(const char* what, Step&& step) {
    try {
        return step();
    } catch (const ESqliteError& e) {
        const int code = e.code() & 0xff;
        if (code == kSqliteBusy || code == kSqliteLocked) {
            throw ESandboxDbError(path_.string() + " is in use by another f2fpay-sandbox: stop that one, or start "
                                                   "this one with another --dir or with --memory");
        }
        if (code == kSqliteCorrupt || code == kSqliteNotADb) {
            throw ESandboxDbError(path_.string() + " is damaged or not a sandbox database (" + e.what() +
                                  "): move it away to start afresh, or start with --memory");
        }
        throw ESandboxDbError(std::string("cannot ") + what + " " + path_.string() + ": " + e.what());
    }
}

TSandboxDb::TSandboxDb(std::filesystem::path path) : path_(std::move(path)) {
    CreateFile(path_);
    Guarded("open", [&] {
        auto impl = std::make_unique<TImpl>(path_.string());
        TDatabase& db = impl->db;
        if (db.ReadOnly()) {
            throw ESandboxDbError(path_.string() + " is read-only");
        }
        db.SetBusyTimeout(kLockWait);
        // Exclusive locking before WAL: the file stays locked while this sandbox runs, and the WAL
        // needs no shared memory file. A commit is durable once the operating system has it
        // (synchronous NORMAL), which a killed sandbox cannot undo.
        db.Execute("PRAGMA locking_mode = EXCLUSIVE");
        if (TStatement wal(db, "PRAGMA journal_mode = WAL"); !wal.Step() || wal.Text(0) != "wal") {
            throw ESandboxDbError(path_.string() + " cannot use write-ahead logging");
        }
        db.Execute("PRAGMA synchronous = NORMAL");
        db.Execute("PRAGMA foreign_keys = ON");
        // Takes the lock now rather than at the first write.
        db.Execute("BEGIN EXCLUSIVE; COMMIT");
        try {
            journal::MigrateSchema(db, kSteps);
        } catch (const ESchemaTooNew& e) {
            throw ESandboxDbError(path_.string() + " was written by a newer f2fpay-sandbox (its schema version " +
                                  std::to_string(e.version()) + ", this one knows " +
                                  std::to_string(kSandboxDbVersion) +
                                  "): run that one, or start this one with another --dir or with --memory");
        }
        impl->Prepare();
        impl_ = std::move(impl);
    });
}

TSandboxDb::~TSandboxDb() = default;

TStoredTrades TSandboxDb::LoadTrades() {
    std::lock_guard lock(mutex_);
    return Guarded("read", [&] {
        TDatabase& db = impl_->db;
        TStoredTrades stored;
        std::map<std::string, std::size_t> index; // trade_no -> position in stored.trades
        TStatement trades(db, (std::string("SELECT ") + kTradeColumns + " FROM trade ORDER BY trade_no").c_str());
        while (trades.Step()) {
            TTrade trade;
            trade.trade_no = trades.Text(0);
            int column = ReadOrder(trades, 1, trade);
            trade.trans_currency = trades.Text(column++);
            trade.settle_currency = trades.Text(column++);
            trade.status = StatusFromName(trades.Text(column++));
            trade.confirmation = ValueIn(kConfirmationNames, trades.Text(column++), TConfirmation::None);
            trade.confirms_at = FromNanoseconds(trades.OptionalInt(column++));
            trade.expires_at = FromNanoseconds(trades.OptionalInt(column++));
            trade.expired = trades.Int(column++) != 0;
            for (std::string* text : {&trade.qr_token, &trade.buyer_logon_id, &trade.buyer_user_id, &trade.gmt_create,
                                      &trade.gmt_payment}) {
                *text = trades.Text(column++);
            }
            trade.refunded = trades.Int(column++);
            index[trade.trade_no] = stored.trades.size();
            stored.trades.push_back(std::move(trade));
        }
        TStatement refunds(db, "SELECT trade_no, out_request_no, amount_cents, refund_reason, gmt_refund_pay,"
                               " royalties FROM refund ORDER BY trade_no, seq");
        while (refunds.Step()) {
            const auto owner = index.find(refunds.Text(0));
            if (owner == index.end()) {
                continue; // the foreign key keeps such rows out
            }
            TRefundRecord refund;
            refund.out_request_no = refunds.Text(1);
            refund.amount = refunds.Int(2);
            refund.refund_reason = refunds.Text(3);
            refund.gmt_refund_pay = refunds.Text(4);
            refund.royalties = refunds.IsNull(5) ? TJson(nullptr) : TJson::parse(refunds.Text(5), nullptr, false);
            stored.trades[owner->second].refunds.push_back(std::move(refund));
        }
        TStatement pending(db, (std::string("SELECT ") + kPendingColumns + " FROM pending_order").c_str());
        while (pending.Step()) {
            TPendingOrder order;
            int column = ReadOrder(pending, 1, order);
            order.expires_at = FromNanoseconds(pending.Int(column++));
            const std::optional<std::int64_t> minutes = pending.OptionalInt(column++);
            const bool end_of_day = pending.Int(column++) != 0;
            if (minutes) {
                order.after_scan = TTimeout{std::chrono::minutes(*minutes), end_of_day};
            }
            stored.pending.emplace_back(pending.Text(0), std::move(order));
        }
        return stored;
    });
}

std::vector<std::pair<std::string, TStoredApp>> TSandboxDb::LoadApps() {
    std::lock_guard lock(mutex_);
    return Guarded("read", [&] {
        std::vector<std::pair<std::string, TStoredApp>> apps;
        TStatement select(impl_->db, "SELECT app_id, public_key_pem, app_cert_sn FROM app ORDER BY app_id");
        while (select.Step()) {
            TStoredApp app;
            app.public_key_pem = select.Text(1);
            if (!select.IsNull(2)) {
                app.app_cert_sn = select.Text(2);
            }
            apps.emplace_back(select.Text(0), std::move(app));
        }
        return apps;
    });
}

std::int64_t TSandboxDb::LoadClockOffset() {
    std::lock_guard lock(mutex_);
    return Guarded("read", [&] {
        TStatement select(impl_->db, "SELECT value FROM setting WHERE name = ?1");
        select.Bind(1, kClockOffset);
        return select.Step() ? select.Int(0) : std::int64_t{0};
    });
}

void TSandboxDb::SaveTrade(const TTrade& trade, const TRefundRecord* added) {
    std::lock_guard lock(mutex_);
    Guarded("write", [&] {
        journal::WriteTransaction(impl_->db, [&] {
            impl_->save_trade->Save(impl_->db, [&](TStatement& save) {
                save.Bind(1, trade.trade_no);
                int index = BindOrder(save, 2, trade);
                save.Bind(index, trade.trans_currency);
                save.Bind(index + 1, trade.settle_currency);
                save.Bind(index + 2, StatusName(trade.status));
                save.Bind(index + 3, NameIn(kConfirmationNames, trade.confirmation, "none"));
                save.Bind(index + 4, Nanoseconds(trade.confirms_at));
                save.Bind(index + 5, Nanoseconds(trade.expires_at));
                save.Bind(index + 6, std::int64_t{trade.expired ? 1 : 0});
                index += 7;
                for (const std::string* text : {&trade.qr_token, &trade.buyer_logon_id, &trade.buyer_user_id,
                                                &trade.gmt_create, &trade.gmt_payment}) {
                    save.Bind(index++, *text);
                }
                save.Bind(index, std::int64_t{trade.refunded});
            });
            if (added != nullptr) {
                TStatement& refund = *impl_->save_refund;
                refund.Reset();
                refund.BindAll(trade.trade_no, static_cast<std::int64_t>(added - trade.refunds.data()),
                               added->out_request_no, std::int64_t{added->amount}, added->refund_reason,
                               added->gmt_refund_pay);
                if (added->royalties.is_null()) {
                    refund.BindNull(7);
                } else {
                    refund.Bind(7, added->royalties.dump());
                }
                refund.Run();
            }
        });
    });
}

void TSandboxDb::SavePending(const std::string& token, const TPendingOrder& order) {
    std::lock_guard lock(mutex_);
    Guarded("write", [&] {
        journal::WriteTransaction(impl_->db, [&] {
            impl_->save_pending->Save(impl_->db, [&](TStatement& save) {
                save.Bind(1, token);
                const int index = BindOrder(save, 2, order);
                save.Bind(index, Nanoseconds(order.expires_at));
                if (order.after_scan) {
                    save.Bind(index + 1, std::int64_t{order.after_scan->span.count()});
                } else {
                    save.BindNull(index + 1);
                }
                save.Bind(index + 2, std::int64_t{order.after_scan && order.after_scan->end_of_day ? 1 : 0});
            });
        });
    });
}

void TSandboxDb::SaveApps(const std::vector<std::pair<std::string, TStoredApp>>& apps) {
    std::lock_guard lock(mutex_);
    Guarded("write", [&] {
        journal::WriteTransaction(impl_->db, [&] {
            impl_->db.Execute("DELETE FROM app");
            TStatement insert(impl_->db, "INSERT INTO app (app_id, public_key_pem, app_cert_sn) VALUES (?1, ?2, ?3)");
            for (const auto& [app_id, app] : apps) {
                insert.Reset();
                insert.BindAll(app_id, app.public_key_pem);
                if (app.app_cert_sn) {
                    insert.Bind(3, *app.app_cert_sn);
                } else {
                    insert.BindNull(3);
                }
                insert.Run();
            }
        });
    });
}

void TSandboxDb::SaveClockOffset(std::int64_t seconds) {
    std::lock_guard lock(mutex_);
    Guarded("write", [&] {
        TStatement save(impl_->db, "INSERT INTO setting (name, value) VALUES (?1, ?2)"
                                   " ON CONFLICT (name) DO UPDATE SET value = max(value, excluded.value)");
        save.Bind(1, kClockOffset).Bind(2, seconds);
        save.Run();
    });
}

std::vector<TStoredSubscription> TSandboxDb::LoadSubscriptions() {
    std::lock_guard lock(mutex_);
    return Guarded("read", [&] {
        std::vector<TStoredSubscription> subscriptions;
        TStatement select(impl_->db, "SELECT app_id, out_trade_no, url, charset, sign_type, cert_mode,"
                                     " provider_app_id FROM notify_subscription");
        while (select.Step()) {
            subscriptions.push_back(
                {select.Text(0),
                 select.Text(1),
                 {select.Text(2), select.Text(3), select.Text(4), select.Int(5) != 0, select.Text(6)}});
        }
        return subscriptions;
    });
}

std::vector<TStoredNotification> TSandboxDb::LoadNotifications() {
    std::lock_guard lock(mutex_);
    return Guarded("read", [&] {
        TDatabase& db = impl_->db;
        std::vector<TStoredNotification> stored;
        std::map<std::int64_t, std::size_t> index; // id -> position in stored
        TStatement select(db,
                          (std::string("SELECT ") + kNotificationColumns + " FROM notification ORDER BY id").c_str());
        while (select.Step()) {
            TStoredNotification one;
            int column = 0;
            TNotifyLog& log = one.log;
            log.id = static_cast<std::uint64_t>(select.Int(column++));
            for (std::string* text :
                 {&log.notify_id, &log.app_id, &log.out_trade_no, &one.trade_no, &one.event, &log.trade_status,
                  &one.request.url, &one.request.charset, &one.request.sign_type}) {
                *text = select.Text(column++);
            }
            one.request.cert_mode = select.Int(column++) != 0;
            one.fields = select.Text(column++);
            one.body = select.Text(column++);
            log.state = ValueIn(kNotifyStateNames, select.Text(column++), TNotifyState::Pending);
            log.refusal = select.Text(column++);
            log.tampered = select.Int(column++) != 0;
            log.twice = select.Int(column++) != 0;
            log.url = one.request.url;
            one.first_due = FromNanoseconds(select.Int(column++));
            one.due = FromNanoseconds(select.Int(column++));
            index[static_cast<std::int64_t>(log.id)] = stored.size();
            stored.push_back(std::move(one));
        }
        TStatement tries(db, "SELECT notification_id, time, http_status, answer_head, duplicate FROM notify_try"
                             " ORDER BY notification_id, seq");
        while (tries.Step()) {
            const auto owner = index.find(tries.Int(0));
            if (owner == index.end()) {
                continue; // the foreign key keeps such rows out
            }
            stored[owner->second].log.tries.push_back(
                {tries.Text(1), static_cast<int>(tries.Int(2)), tries.Text(3), tries.Int(4) != 0});
        }
        return stored;
    });
}

void TSandboxDb::SaveSubscription(const std::string& app_id, const std::string& out_trade_no,
                                  const TNotifyRequest* request) {
    std::lock_guard lock(mutex_);
    Guarded("write", [&] {
        journal::WriteTransaction(impl_->db, [&] {
            TStatement forget(impl_->db, "DELETE FROM notify_subscription WHERE app_id = ?1 AND out_trade_no = ?2");
            forget.BindAll(app_id, out_trade_no);
            forget.Run();
            if (request != nullptr) {
                TStatement insert(impl_->db,
                                  "INSERT INTO notify_subscription (app_id, out_trade_no, url, charset,"
                                  " sign_type, cert_mode, provider_app_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
                insert.BindAll(app_id, out_trade_no, request->url, request->charset, request->sign_type,
                               std::int64_t{request->cert_mode ? 1 : 0}, request->provider_app_id);
                insert.Run();
            }
        });
    });
}

void TSandboxDb::SaveNotification(const TStoredNotification& one, const std::vector<std::uint64_t>& forget) {
    std::lock_guard lock(mutex_);
    Guarded("write", [&] {
        journal::WriteTransaction(impl_->db, [&] {
            TDatabase& db = impl_->db;
            const TNotifyLog& log = one.log;
            const auto id = static_cast<std::int64_t>(log.id);
            impl_->save_notification->Save(db, [&](TStatement& save) {
                save.BindAll(id, log.notify_id, log.app_id, log.out_trade_no, one.trade_no, one.event, log.trade_status,
                             one.request.url, one.request.charset, one.request.sign_type,
                             std::int64_t{one.request.cert_mode ? 1 : 0}, one.fields, one.body,
                             NameIn(kNotifyStateNames, log.state, "pending"), log.refusal,
                             std::int64_t{log.tampered ? 1 : 0}, std::int64_t{log.twice ? 1 : 0},
                             Nanoseconds(one.first_due), Nanoseconds(one.due));
            });
            // The tries are few (at most two per try of the schedule): written again as they are.
            TStatement& forget_tries = *impl_->forget_tries;
            forget_tries.Reset();
            forget_tries.Bind(1, id);
            forget_tries.Run();
            for (std::size_t seq = 0; seq < log.tries.size(); ++seq) {
                const TNotifyTry& attempt = log.tries[seq];
                TStatement& save = *impl_->save_try;
                save.Reset();
                save.BindAll(id, static_cast<std::int64_t>(seq), attempt.time, std::int64_t{attempt.http_status},
                             attempt.answer_head, std::int64_t{attempt.duplicate ? 1 : 0});
                save.Run();
            }
            for (const std::uint64_t old : forget) {
                TStatement& statement = *impl_->forget_notification;
                statement.Reset();
                statement.Bind(1, static_cast<std::int64_t>(old));
                statement.Run();
            }
        });
    });
}

void TSandboxDb::Use(const char* what, const std::function<void(TDatabase&)>& step) {
    std::lock_guard lock(mutex_);
    Guarded(what, [&] { step(impl_->db); });
}

} // namespace f2fpay::sandbox
