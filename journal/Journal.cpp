#include "Journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <thread>

#include "Ledger.h"
#include "Money.h"
#include "QrCodeLife.h"
#include "Schema.h"
#include "Sqlite.h"

namespace f2fpay::journal {
namespace {

constexpr const char* kStateNames[] = {"sent", "answered", "failed", "unknown"};

EState StateFromName(const std::string& name) {
    for (int i = 0; i < 4; ++i) {
        if (name == kStateNames[i]) {
            return static_cast<EState>(i);
        }
    }
    return EState::Sent;
}

} // namespace

std::string LocalTime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return text;
}

namespace {

std::string Errno(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Creates the folders of path that are missing with mode 0700, then the file, when missing,
// with mode 0600 (SQLite gives its -wal and -shm files the mode of the database file). Refuses
// a symbolic link and a file others can read or write.
// The file is made without opening it: closing any descriptor of a file releases every POSIX
// lock the process holds on it, and SQLite's locks are such locks, so an open and close here
// would take the locks of this process's other connections to the journal away from them.
void PrepareFile(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            throw EJournalError(Errno("cannot create the folder", folder));
        }
    }
    // mknod never follows a final symbolic link; the check after it refuses one, dangling or not,
    // so that SQLite does not create or open a file elsewhere (with its own mode).
    if (mknod(path.c_str(), S_IFREG | 0600, 0) != 0 && errno != EEXIST) {
        throw EJournalError(Errno("cannot create", path));
    }
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        throw EJournalError(Errno("cannot read", path));
    }
    if (S_ISLNK(status.st_mode)) {
        throw EJournalError("is a symbolic link: give the journal file itself");
    }
    if (!S_ISREG(status.st_mode)) {
        throw EJournalError("cannot be used: it is not a regular file");
    }
    // Others could read every trade of the shop from it, or write trades into it.
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        throw EJournalError(std::string("others can read or write it (mode ") + mode +
                            "); make it yours alone: chmod 600 " + path);
    }
}

// A trade is its order number (or trade number) at one merchant: two merchants a provider acts
// for may use the same order numbers.
// Whether the trade has been seen in a final state after row r: the rows of a trade whose
// outcome is open (a payment, QR order or cancel that was sent but not answered, a payment
// waiting for the buyer, a refund without answer) stay open until a later answer settles them.
#define F2FPAY_KEY(t) "COALESCE(NULLIF(" t ".out_trade_no, ''), " t ".trade_no)"
// The merchant a row was for: the one its app_auth_token acted for, else the application itself
// (whose own rows keep merchant empty and are one trade across applications, as before tokens).
#define F2FPAY_MERCHANT(t) "COALESCE(NULLIF(" t ".merchant, ''), " t ".app_id)"
#define F2FPAY_REQUEST(t) "COALESCE(NULLIF(" t ".out_request_no, ''), " t ".out_trade_no)"
// Written as CASE so that a row's later rows are searched only for the rows that can be open:
// SQLite may evaluate both sides of an AND, and searching the later rows of every row makes
// reading the journal take time in the square of a trade's rows (a batch of queries of one order).
// clang-format off
constexpr const char* kUnsettled =
    "(CASE"
    // decided by a bill
    " WHEN EXISTS (SELECT 1 FROM bill_settlement s WHERE s.exchange_id = r.id) THEN 0"
    // payments, QR orders and cancels
    " WHEN r.operation IN ('alipay.trade.pay', 'alipay.trade.precreate', 'alipay.trade.cancel')"
    "  AND (r.state IN ('sent', 'unknown') OR (r.state = 'answered' AND (r.code IN ('10003', '20000')"
    "       OR (r.operation = 'alipay.trade.precreate' AND r.code = '10000'))))"
    " THEN NOT EXISTS (SELECT 1 FROM exchange l WHERE l.id > r.id AND l.state = 'answered'"
    "   AND " F2FPAY_KEY("l") " = " F2FPAY_KEY("r") " AND l.merchant = r.merchant AND ("
    "     (l.operation = 'alipay.trade.query' AND l.code = '10000'"
    "      AND l.trade_status IN ('TRADE_SUCCESS', 'TRADE_FINISHED', 'TRADE_CLOSED'))"
    "     OR (l.operation IN ('alipay.trade.pay', 'alipay.trade.cancel', 'alipay.trade.close') AND l.code = '10000')"
    // A QR order nobody scanned has no trade, and its code stays payable until it expires: "no such
    // trade" settles it only when asked after that.
    "     OR (l.sub_code = 'ACQ.TRADE_NOT_EXIST' AND (CASE WHEN r.operation = 'alipay.trade.precreate'"
    "         THEN l.operation IN ('alipay.trade.query', 'alipay.trade.cancel', 'alipay.trade.close')"
    "          AND r.code_expires_at <> '' AND l.started_at >= r.code_expires_at"
    "         ELSE l.operation IN ('alipay.trade.query', 'alipay.trade.cancel', 'alipay.trade.close') END))))"
    // refunds
    " WHEN r.operation = 'alipay.trade.refund'"
    "  AND (r.state IN ('sent', 'unknown') OR (r.state = 'answered' AND r.code = '20000'))"
    " THEN NOT EXISTS (SELECT 1 FROM exchange l WHERE l.id > r.id AND l.state = 'answered' AND l.code = '10000'"
    "   AND l.operation IN ('alipay.trade.refund', 'alipay.trade.fastpay.refund.query')"
    "   AND " F2FPAY_KEY("l") " = " F2FPAY_KEY("r") " AND l.merchant = r.merchant"
    "   AND " F2FPAY_REQUEST("l") " = " F2FPAY_REQUEST("r") ")"
    " ELSE 0 END)";
// clang-format on

constexpr const char* kRowColumns =
    "r.id, r.started_at, r.gateway, r.app_id, r.operation, r.out_trade_no, r.trade_no, r.out_request_no, r.amount,"
    " r.sign_content, r.amount_cents, r.state, r.code, r.msg, r.sub_code, r.sub_msg, r.trade_status, r.answer,"
    " r.error, r.duration_ms, r.code_expires_at, " F2FPAY_MERCHANT("r");

TRow ReadRow(const TStatement& s) {
    TRow row;
    int c = 0;
    row.id = s.Int(c++);
    for (std::string* text : {&row.time, &row.gateway, &row.app_id, &row.operation, &row.out_trade_no, &row.trade_no,
                              &row.out_request_no, &row.amount, &row.sign_content}) {
        *text = s.Text(c++);
    }
    row.amount_cents = s.OptionalInt(c++);
    row.state = StateFromName(s.Text(c++));
    for (std::string* text :
         {&row.code, &row.msg, &row.sub_code, &row.sub_msg, &row.trade_status, &row.answer, &row.error}) {
        *text = s.Text(c++);
    }
    row.duration_ms = s.OptionalInt(c++);
    row.code_expires_at = s.Text(c++);
    row.merchant = s.Text(c++);
    row.unsettled = s.Int(c++) != 0;
    return row;
}

std::vector<TRow> ReadRows(TStatement& statement) {
    std::vector<TRow> rows;
    while (statement.Step()) {
        rows.push_back(ReadRow(statement));
    }
    return rows;
}

} // namespace

const char* StateName(EState state) {
    return kStateNames[static_cast<int>(state)];
}

// Turns the journal to write-ahead logging. On a new file this writes its first page, and
// while another connection is doing the same SQLite answers "database is locked" at once
// instead of waiting (the lock cannot be upgraded without risking a deadlock); that other
// connection is done within moments, so the switch is tried again, within the busy timeout.
// On a file already in WAL mode the switch only reads.
void SwitchToWal(TDatabase& db, std::chrono::milliseconds busy_timeout) {
    const auto give_up = std::chrono::steady_clock::now() + busy_timeout;
    for (;;) {
        try {
            TStatement wal(db, "PRAGMA journal_mode = WAL");
            if (!wal.Step() || wal.Text(0) != "wal") {
                throw EJournalError("the journal cannot use write-ahead logging");
            }
            return;
        } catch (const ESqliteError& e) {
            if (!e.busy() || std::chrono::steady_clock::now() >= give_up) {
                throw;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The operations that only read the gateway's state. Their rows record a look, not a
// movement of money: losing the last of them to a power cut loses nothing a new query would
// not tell again, so their commits do not wait for the disk.
namespace {
bool OnlyReads(const std::string& operation) {
    return operation == "alipay.trade.query" || operation == "alipay.trade.fastpay.refund.query" ||
           operation == "alipay.open.app.alipaycert.download";
}
} // namespace

struct TJournal::TImpl {
    explicit TImpl(const std::string& path) : db(path) {}

    // Commits of exchanges that can move money wait until they are on the disk (FULL); those
    // of queries are only handed to the system (NORMAL), which in WAL mode is still safe when
    // a process is killed, and the next FULL commit makes them durable too.
    void Durable(bool durable) {
        if (durable != durable_) {
            db.Execute(durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
            durable_ = durable;
        }
    }

    // The two statements every exchange runs, prepared once.
    TStatement& Insert() {
        return db.Kept(insert, "INSERT INTO exchange (started_at, gateway, app_id, operation, out_trade_no,"
                               " trade_no, out_request_no, amount, amount_cents, sign_content, code_expires_at, state,"
                               " merchant) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'sent', ?12)");
    }
    TStatement& Update() {
        return db.Kept(update, "UPDATE exchange SET state = ?2, code = ?3, msg = ?4, sub_code = ?5, sub_msg = ?6,"
                               " trade_status = ?7, out_trade_no = CASE out_trade_no WHEN '' THEN ?8 ELSE out_trade_no"
                               " END, trade_no = CASE trade_no WHEN '' THEN ?9 ELSE trade_no END, answer = ?10,"
                               " error = ?11, duration_ms = ?12 WHERE id = ?1 AND state = 'sent'");
    }

    TDatabase db;

private:
    bool durable_ = true;
    std::unique_ptr<TStatement> insert, update; // destroyed before db
};

// At most this many writes wait for the writer; one transaction writes at most as many.
constexpr std::size_t kMaxQueued = 1000;

// One write: a new row of a beginning exchange (start), or the outcome of one (outcome).
struct TJournal::TWrite {
    std::shared_ptr<TPendingRow> row;
    std::string started_at{};
    std::string code_expires_at{};
    std::optional<TExchangeStart> start{};
    std::optional<TExchangeOutcome> outcome{};
    std::int64_t duration_ms = 0;
    bool durable = true;
};

TJournal::TJournal(const std::string& path, TJournalOptions options) : path_(path), options_(std::move(options)) {
    try {
        if (path.empty()) {
            throw EJournalError("no journal file");
        }
        PrepareFile(path);
        auto impl = std::make_unique<TImpl>(path);
        TDatabase& db = impl->db;
        if (db.ReadOnly()) {
            throw EJournalError("the journal is read-only");
        }
        db.SetBusyTimeout(options_.busy_timeout);
        SwitchToWal(db, options_.busy_timeout);
        // Every commit of an exchange that can move money reaches the disk before the request
        // it records is sent (Impl::Durable).
        db.Execute("PRAGMA synchronous = FULL");
        Migrate(db);
        impl_ = std::move(impl);
        enabled_ = true;
        writer_ = std::thread([this] { WriteQueued(); });
    } catch (const std::exception& e) {
        Disable(e.what());
    }
    DeliverWarning();
}

std::unique_ptr<TJournal> TJournal::Disabled() {
    std::unique_ptr<TJournal> journal(new TJournal());
    journal->warned_ = true; // the caller chose it: nothing to warn of
    return journal;
}

TJournal::~TJournal() {
    {
        std::lock_guard lock(queue_mutex_);
        stopping_ = true;
    }
    queued_.notify_one();
    if (writer_.joinable()) {
        writer_.join(); // after it has written everything queued
    }
    DeliverWarning();
}

bool TJournal::enabled() const {
    return enabled_;
}

void TJournal::Disable(const std::string& message) {
    enabled_ = false;
    impl_.reset();
    std::lock_guard lock(warning_mutex_);
    if (!warned_) {
        warned_ = true;
        warning_ = "journal " + path_ + ": " + message + "; going on without it";
    }
}

void TJournal::DeliverWarning() {
    std::optional<std::string> warning;
    {
        std::lock_guard lock(warning_mutex_);
        warning.swap(warning_);
    }
    if (warning && options_.warn) {
        options_.warn(*warning);
    }
}

TTicket TJournal::Begin(const TExchangeStart& start) {
    TTicket ticket{.id = 0, .started = std::chrono::steady_clock::now(), .moves_money = !OnlyReads(start.operation)};
    if (enabled()) {
        auto row = std::make_shared<TPendingRow>();
        const auto now = options_.clock();
        Enqueue(std::make_unique<TWrite>(TWrite{
                    .row = row,
                    .started_at = LocalTime(now),
                    .code_expires_at = start.code_life ? LocalTime(now + *start.code_life + kQrExpiryMargin) : "",
                    .start = start,
                    .durable = ticket.moves_money}),
                ticket.moves_money);
        if (!ticket.moves_money) {
            ticket.row = std::move(row); // written moments later
        } else if (row->id != 0) {
            ticket.id = row->id;
            ticket.row = std::move(row);
        }
    }
    DeliverWarning();
    return ticket;
}

void TJournal::Complete(const TTicket& ticket, const TExchangeOutcome& outcome) {
    if (ticket.row && enabled()) {
        const auto duration =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ticket.started);
        Enqueue(std::make_unique<TWrite>(TWrite{.row = ticket.row,
                                                .outcome = outcome,
                                                .duration_ms = static_cast<std::int64_t>(duration.count()),
                                                .durable = ticket.moves_money}),
                ticket.moves_money);
    }
    DeliverWarning();
}

void TJournal::Enqueue(std::unique_ptr<TWrite> write, bool wait) {
    std::unique_lock lock(queue_mutex_);
    // Writers that outpace the disk wait for room, so that what is queued stays bounded.
    committed_.wait(lock, [&] { return queue_.size() < kMaxQueued; });
    const std::uint64_t number = ++queued_count_;
    queue_.push_back(std::move(write));
    queued_.notify_one();
    if (wait) {
        committed_.wait(lock, [&] { return committed_count_ >= number; });
    }
}

void TJournal::Flush() {
    {
        std::unique_lock lock(queue_mutex_);
        const std::uint64_t queued = queued_count_;
        committed_.wait(lock, [&] { return committed_count_ >= queued; });
    }
    DeliverWarning();
}

// Takes everything queued, writes it in one transaction, and so on, until the journal is
// destroyed and nothing is left.
void TJournal::WriteQueued() {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;
        }
        std::vector<std::unique_ptr<TWrite>> group;
        group.swap(queue_);
        const std::uint64_t last = queued_count_;
        lock.unlock();
        CommitGroup(group);
        group.clear();
        lock.lock();
        committed_count_ = last;
        committed_.notify_all();
    }
}

void TJournal::CommitGroup(const std::vector<std::unique_ptr<TWrite>>& group) {
    std::lock_guard lock(mutex_);
    if (!impl_) {
        return;
    }
    try {
        // One write that can move money makes the whole commit wait for the disk.
        impl_->Durable(std::any_of(group.begin(), group.end(), [](const auto& w) { return w->durable; }));
        WriteTransaction(impl_->db, [&] {
            for (const auto& write : group) {
                if (const auto& start = write->start) {
                    TStatement& insert = impl_->Insert();
                    insert.BindAll(write->started_at, start->gateway, start->app_id, start->operation,
                                   start->out_trade_no, start->trade_no, start->out_request_no, start->amount,
                                   ParseAmount(start->amount), start->sign_content, write->code_expires_at,
                                   start->merchant);
                    insert.Run();
                    write->row->id = impl_->db.LastInsertId();
                } else if (const std::int64_t id = write->row->id; id != 0) {
                    const TExchangeOutcome& outcome = *write->outcome;
                    TStatement& update = impl_->Update();
                    update.BindAll(id, StateName(outcome.state), outcome.code, outcome.msg, outcome.sub_code,
                                   outcome.sub_msg, outcome.trade_status, outcome.out_trade_no, outcome.trade_no,
                                   outcome.answer, outcome.error, write->duration_ms);
                    update.Run();
                }
            }
        });
    } catch (const std::exception& e) {
        for (const auto& write : group) {
            if (write->start) {
                write->row->id = 0; // rolled back: no row this commit inserted exists
            }
        }
        Disable(e.what());
    }
}

TJournal::TImpl& TJournal::Reader() {
    if (!impl_) {
        throw EJournalError(path_.empty() ? "no journal" : "the journal " + path_ + " cannot be read");
    }
    return *impl_;
}

std::vector<TRow> TJournal::History(const THistoryFilter& filter) {
    Flush();
    std::lock_guard lock(mutex_);
    try {
        // Each condition is off when its parameter is NULL, so one statement serves every filter.
        TStatement select(Reader().db,
                          (std::string("SELECT ") + kRowColumns + ", " + kUnsettled +
                           " FROM exchange r WHERE (?1 IS NULL OR r.started_at >= ?1)"
                           " AND (?2 IS NULL OR r.out_trade_no = ?2) AND (?3 = 0 OR " +
                           kUnsettled +
                           ") AND (?4 IS NULL OR " F2FPAY_MERCHANT("r") " = ?4) ORDER BY r.started_at DESC, r.id DESC")
                              .c_str());
        filter.since ? select.Bind(1, *filter.since) : select.BindNull(1);
        filter.out_trade_no ? select.Bind(2, *filter.out_trade_no) : select.BindNull(2);
        select.Bind(3, std::int64_t{filter.unsettled_only});
        filter.merchant ? select.Bind(4, *filter.merchant) : select.BindNull(4);
        return ReadRows(select);
    } catch (const ESqliteError& e) {
        throw EJournalError(e.what());
    }
}

std::vector<TRow> TJournal::Unsettled(const std::optional<std::string>& merchant) {
    Flush();
    std::lock_guard lock(mutex_);
    try {
        TStatement select(Reader().db, (std::string("SELECT ") + kRowColumns + ", 1 FROM exchange r WHERE " +
                                        kUnsettled + " AND (?1 IS NULL OR " F2FPAY_MERCHANT("r") " = ?1) ORDER BY r.id")
                                           .c_str());
        merchant ? select.Bind(1, *merchant) : select.BindNull(1);
        return ReadRows(select);
    } catch (const ESqliteError& e) {
        throw EJournalError(e.what());
    }
}

TDayTotals TJournal::Totals(const std::string& day, const std::optional<std::string>& merchant) {
    // A trade counts on the day it was first seen paid, a refund request on the day it was
    // first seen done; each once. A payment counts with the amount its request named; a refund
    // with the amount of the request the gateway accepted, or, when a refund query found it done,
    // of the last request whose answer was lost: never with a refused request's amount (a refused
    // request may be retried with the same out_request_no and another amount). A cancelled trade
    // gave all its money back: neither its payment nor its refunds before the cancel count,
    // or the day would show a refund of money it never counted as taken. With a merchant, only
    // its trades count (a trade's rows are all of one merchant).
    static constexpr const char* kTotals = R"sql(
WITH paid AS (
    SELECT r.merchant AS merchant, )sql" F2FPAY_KEY("r") R"sql( AS trade, MIN(r.started_at) AS at FROM exchange r
    WHERE (?2 IS NULL OR )sql" F2FPAY_MERCHANT("r") R"sql( = ?2) AND r.state = 'answered' AND r.code = '10000' AND (r.operation = 'alipay.trade.pay'
        OR (r.operation = 'alipay.trade.query' AND r.trade_status IN ('TRADE_SUCCESS', 'TRADE_FINISHED')))
    GROUP BY merchant, trade),
payments AS (
    SELECT (SELECT o.amount_cents FROM exchange o WHERE )sql" F2FPAY_KEY("o") R"sql( = paid.trade
            AND o.merchant = paid.merchant AND o.operation IN ('alipay.trade.pay', 'alipay.trade.precreate') AND o.amount_cents IS NOT NULL
            ORDER BY o.id DESC LIMIT 1) AS cents
    FROM paid WHERE substr(paid.at, 1, 10) = ?1
        AND NOT EXISTS (SELECT 1 FROM exchange c WHERE )sql" F2FPAY_KEY("c") R"sql( = paid.trade
            AND c.merchant = paid.merchant AND c.operation = 'alipay.trade.cancel' AND c.state = 'answered' AND c.code = '10000')),
refunded AS (
    SELECT r.merchant AS merchant, )sql" F2FPAY_KEY("r") R"sql( AS trade, )sql" F2FPAY_REQUEST("r") R"sql( AS request,
        MIN(r.started_at) AS at FROM exchange r
    WHERE (?2 IS NULL OR )sql" F2FPAY_MERCHANT(
        "r") R"sql( = ?2) AND r.state = 'answered' AND r.code = '10000' AND (r.operation = 'alipay.trade.refund'
        OR (r.operation = 'alipay.trade.fastpay.refund.query' AND r.trade_status = 'REFUND_SUCCESS'))
    GROUP BY merchant, trade, request),
refunds AS (
    SELECT COALESCE(
        (SELECT o.amount_cents FROM exchange o WHERE )sql" F2FPAY_KEY("o") R"sql( = refunded.trade
            AND o.merchant = refunded.merchant AND )sql" F2FPAY_REQUEST("o") R"sql( = refunded.request AND o.operation = 'alipay.trade.refund'
            AND o.state = 'answered' AND o.code = '10000' AND o.amount_cents IS NOT NULL ORDER BY o.id LIMIT 1),
        (SELECT o.amount_cents FROM exchange o WHERE )sql" F2FPAY_KEY("o") R"sql( = refunded.trade
            AND o.merchant = refunded.merchant AND )sql" F2FPAY_REQUEST("o") R"sql( = refunded.request AND o.operation = 'alipay.trade.refund'
            AND (o.state IN ('sent', 'unknown') OR (o.state = 'answered' AND o.code = '20000'))
            AND o.amount_cents IS NOT NULL ORDER BY o.id DESC LIMIT 1)) AS cents
    FROM refunded WHERE substr(refunded.at, 1, 10) = ?1
        AND NOT EXISTS (SELECT 1 FROM exchange c WHERE )sql" F2FPAY_KEY("c") R"sql( = refunded.trade
            AND c.merchant = refunded.merchant AND c.operation = 'alipay.trade.cancel' AND c.state = 'answered' AND c.code = '10000'))
SELECT (SELECT COUNT(cents) FROM payments), (SELECT COALESCE(SUM(cents), 0) FROM payments),
       (SELECT COUNT(cents) FROM refunds), (SELECT COALESCE(SUM(cents), 0) FROM refunds)
)sql";
    Flush();
    std::lock_guard lock(mutex_);
    try {
        TStatement select(Reader().db, kTotals);
        select.Bind(1, day);
        merchant ? select.Bind(2, *merchant) : select.BindNull(2);
        TDayTotals totals;
        if (select.Step()) {
            totals = {select.Int(0), select.Int(1), select.Int(2), select.Int(3)};
        }
        return totals;
    } catch (const ESqliteError& e) {
        throw EJournalError(e.what());
    }
}

std::optional<std::string> DefaultJournalPath(const TGetEnv& getenv) {
    auto absolute = [&](const char* name) -> std::optional<std::string> {
        auto value = getenv ? getenv(name) : std::nullopt;
        return value && value->starts_with('/') ? value : std::nullopt;
    };
    if (auto data = absolute("XDG_DATA_HOME")) {
        return *data + "/f2fpay/journal.sqlite";
    }
    if (auto home = absolute("HOME")) {
        return *home + "/.local/share/f2fpay/journal.sqlite";
    }
    return std::nullopt;
}

TLedger TJournal::Ledger(const std::string& from, const std::string& to, const std::string& app_id) {
    TLedger ledger;
    ledger.unsettled = ReadLedger(from, to, app_id,
                                  {.payment = [&](const TLedgerPayment& p) { ledger.payments.push_back(p); },
                                   .refund = [&](const TLedgerRefund& r) { ledger.refunds.push_back(r); }});
    return ledger;
}

std::vector<TRow> TJournal::ReadLedger(const std::string& from, const std::string& to, const std::string& app_id,
                                       const TLedgerSink& sink) {
    Flush();
    std::lock_guard lock(mutex_);
    try {
        journal::ReadLedger(Reader().db, from, to, app_id, sink);
        TStatement select(Reader().db, (std::string("SELECT ") + kRowColumns +
                                        ", 1 FROM exchange r WHERE r.started_at >= ?1 AND r.started_at < ?2"
                                        " AND (?3 = '' OR COALESCE(NULLIF(r.merchant, ''), r.app_id) = ?3) AND " +
                                        kUnsettled + " ORDER BY r.id")
                                           .c_str());
        select.Bind(1, from).Bind(2, to).Bind(3, app_id);
        return ReadRows(select);
    } catch (const ESqliteError& e) {
        throw EJournalError(e.what());
    }
}

void TJournal::SettleByBill(const std::vector<TBillSettlement>& rows, const std::string& bill) {
    Flush();
    std::lock_guard lock(mutex_);
    try {
        WriteSettlements(Reader().db, rows, bill, LocalTime(options_.clock()));
    } catch (const ESqliteError& e) {
        throw EJournalError(e.what());
    }
}

std::string LocalTimeText(std::chrono::system_clock::time_point when) {
    return LocalTime(when);
}

std::string LocalDay(std::chrono::system_clock::time_point when) {
    return LocalTime(when).substr(0, 10);
}

} // namespace f2fpay::journal
