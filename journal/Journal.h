// The journal: one SQLite file that records every exchange with the gateway, begun before
// the request is sent and completed after, so that history, day totals and trades whose
// outcome is still open survive the program. Several processes may write it at once; within
// one, a writer thread writes the rows (see TJournal::Begin).
//
// Writing never stops a payment: when the journal cannot be opened or written, the warning
// callback is called once and every later write does nothing. Reading throws EJournalError.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "Environment.h"

namespace f2fpay::journal {

class EJournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What is known before the request is sent. operation is the gateway method
// ("alipay.trade.pay"); amount is the request's total_amount or refund_amount as given.
struct TExchangeStart {
    std::string gateway{};
    std::string app_id{};
    std::string operation{};
    std::string out_trade_no{};
    std::string trade_no{};
    std::string out_request_no{};
    std::string amount{};
    std::string sign_content{};
    // A QR order's code: how long it can be paid from the request (qr_code_timeout_express).
    std::optional<std::chrono::seconds> code_life{};
    // The merchant the exchange was for: the app_auth_token's merchant (its auth_app_id, never
    // the token) when the request acted for one, else empty for app_id's own.
    std::string merchant{};
};

enum class EState {
    Sent,     // the row was written and no outcome came: the process is still waiting, or died
    Answered, // the gateway's answer was read and verified (whatever its code)
    Failed,   // the request did not reach the gateway, or its answer certainly did nothing
    Unknown,  // the request may have reached the gateway, and no trustworthy answer came
};

const char* StateName(EState state); // "sent", "answered", "failed", "unknown"

// What came back. trade_no and out_trade_no fill the row's own when it has none (a trade
// asked about by one number learns the other from the answer). error: the client's message.
struct TExchangeOutcome {
    EState state = EState::Answered;
    std::string code{};
    std::string msg{};
    std::string sub_code{};
    std::string sub_msg{};
    std::string trade_status{}; // trade_status, or refund_status of a refund query
    std::string out_trade_no{};
    std::string trade_no{};
    std::string answer{};
    std::string error{};
};

// A row as the journal's writer writes it: its id once it is written, 0 before and when it
// could not be.
struct TPendingRow {
    std::atomic<std::int64_t> id{0};
};

// A begun exchange. row is null when nothing is written (no journal, or it failed).
struct TTicket {
    // The row's id, known when Begin returns for an exchange that can move money; 0 for one that
    // only reads, whose row is written after Begin has returned (row->id once it is).
    std::int64_t id = 0;
    std::chrono::steady_clock::time_point started{};
    // Whether the exchange can move money, so that its rows must reach the disk before the
    // program goes on (see TJournal::Begin).
    bool moves_money = true;
    std::shared_ptr<TPendingRow> row{};
};

struct TRow {
    std::int64_t id = 0;
    std::string time; // local time "yyyy-mm-dd hh:mm:ss.zzz"
    std::string gateway, app_id, operation, out_trade_no, trade_no, out_request_no, amount, sign_content;
    std::optional<std::int64_t> amount_cents;
    EState state = EState::Sent;
    std::string code, msg, sub_code, sub_msg, trade_status, answer, error;
    std::optional<std::int64_t> duration_ms;
    // A QR order's row: local time "yyyy-mm-dd hh:mm:ss.zzz" from which its code can no longer
    // be paid (its life and kQrExpiryMargin after the row's time); empty for other rows.
    std::string code_expires_at;
    std::string merchant; // the merchant an app_auth_token acted for, else app_id
    bool unsettled = false;
};

struct THistoryFilter {
    std::optional<std::string> since{};        // "yyyy-mm-dd": rows of that day and later
    std::optional<std::string> out_trade_no{}; // rows of this merchant order number only
    bool unsettled_only = false;
    std::optional<std::string> merchant{}; // rows for this merchant only (TRow::merchant)
};

// Money in whole cents. A payment is a trade the journal saw paid (a pay answered 10000, or a
// query answering TRADE_SUCCESS / TRADE_FINISHED) and not cancelled; it counts on the day it
// was first seen paid. A refund is a refund request (trade, out_request_no) answered 10000,
// or found REFUND_SUCCESS by a refund query; it counts once, on the day it was first seen, with
// the amount the gateway accepted (never a refused request's).
struct TDayTotals {
    std::int64_t payment_count = 0;
    std::int64_t payment_cents = 0;
    std::int64_t refund_count = 0;
    std::int64_t refund_cents = 0;
    std::int64_t net_cents() const { return payment_cents - refund_cents; }
};

// What the journal knows of the money of a span of time, for reconciling it with a bill: the
// trades first seen paid in it, the refunds first seen done in it (a cancel of a paid trade is
// one, of what was left: out_request_no empty, cancel set), and the rows begun in it whose
// outcome is still open. A row that a bill settled counts as the bill decided it.
struct TLedgerPayment {
    std::string out_trade_no, trade_no;
    std::int64_t cents = 0;
};
struct TLedgerRefund {
    std::string out_trade_no, trade_no, out_request_no;
    std::int64_t cents = 0;
    bool cancel = false;
};
struct TLedger {
    std::vector<TLedgerPayment> payments;
    std::vector<TLedgerRefund> refunds;
    std::vector<TRow> unsettled;
};
// The same, one payment and one refund at a time, for a day too large to hold twice.
struct TLedgerSink {
    std::function<void(const TLedgerPayment&)> payment;
    std::function<void(const TLedgerRefund&)> refund;
};

// A row whose open outcome a bill decided: the trade was paid, or the refund was done.
struct TBillSettlement {
    std::int64_t row_id = 0;
    bool refund = false;
};

using TWarn = std::function<void(const std::string& message)>;

struct TJournalOptions {
    TWarn warn{};                 // called at most once, with what went wrong
    TClock clock = SystemClock(); // the rows' time
    // How long a write waits for the lock while no other writer commits. While others commit, the
    // lock is changing hands and the write waits on, up to TDatabase::kWriteTries times as long.
    std::chrono::milliseconds busy_timeout{5000};
};

// The schema version this program writes.
inline constexpr int kSchemaVersion = 5;

class TJournal {
public:
    // Opens or creates the journal at path (creating its folder with mode 0700 and the file
    // with mode 0600) and brings its schema up to date. On failure the journal warns and is
    // disabled: writes do nothing, reads throw.
    TJournal(const std::string& path, TJournalOptions options = {});
    // A journal that writes nothing and warns never (--no-journal).
    static std::unique_ptr<TJournal> Disabled();
    ~TJournal();
    TJournal(const TJournal&) = delete;
    TJournal& operator=(const TJournal&) = delete;

    // Whether writes still reach the file (false after the warning).
    bool enabled() const;
    const std::string& path() const { return path_; }

    // Rows are written by the journal's own thread, in the order of these calls, several in one
    // transaction when they come at once; safe to call from several threads. For an exchange
    // that can move money, each returns once its row is on the disk (before the request is
    // sent, and before the program goes on after the answer). For one that only reads (a query,
    // a refund query, a certificate download) each returns at once: its rows are written
    // moments later, at the latest before any read of the journal and before the destructor
    // returns, and a process killed meanwhile loses them (a look at the gateway, not a
    // movement of money; a new query tells it again).
    TTicket Begin(const TExchangeStart& start);
    void Complete(const TTicket& ticket, const TExchangeOutcome& outcome);
    // Returns once every row given to Begin and Complete so far is written.
    void Flush();

    // Each first writes what Begin and Complete were given.
    std::vector<TRow> History(const THistoryFilter& filter = {});
    // "yyyy-mm-dd"; with merchant, of that merchant's exchanges only.
    TDayTotals Totals(const std::string& day, const std::optional<std::string>& merchant = std::nullopt);
    // The rows whose outcome is still open, oldest first (see Journal.cpp for the rules); with
    // merchant, that merchant's only.
    std::vector<TRow> Unsettled(const std::optional<std::string>& merchant = std::nullopt);
    // The money of the rows begun from from (inclusive) to to (exclusive), local times
    // "yyyy-mm-dd hh:mm:ss.zzz" (see TLedger). Reads only the rows of that span and their trades.
    // app_id: only the rows of that application; empty: of every application.
    TLedger Ledger(const std::string& from, const std::string& to, const std::string& app_id = {});
    // The payments and refunds of Ledger to sink, in the same order (called with the journal
    // locked: sink must not use the journal); returns the unsettled rows.
    std::vector<TRow> ReadLedger(const std::string& from, const std::string& to, const std::string& app_id,
                                 const TLedgerSink& sink);
    // Records that bill (its name, e.g. "trade 2027-01-02") settled the rows, in one transaction.
    void SettleByBill(const std::vector<TBillSettlement>& rows, const std::string& bill);

private:
    TJournal() = default;
    struct TImpl;
    struct TWrite;
    // Hands write to the writer thread; with wait, returns once it is committed (or failed).
    void Enqueue(std::unique_ptr<TWrite> write, bool wait);
    void WriteQueued(); // the writer thread
    void CommitGroup(const std::vector<std::unique_ptr<TWrite>>& group);
    // Turns writing off and keeps message for the warning (the first one only).
    void Disable(const std::string& message);
    // Calls the warning callback with the message Disable kept, once, on the calling thread:
    // never on the writer's, so that a callback need not be safe to call from another thread.
    void DeliverWarning();
    TImpl& Reader();

    std::string path_;
    TJournalOptions options_;
    mutable std::mutex mutex_; // the connection and impl_
    std::unique_ptr<TImpl> impl_;
    // Whether impl_ is there, readable without waiting for the connection.
    std::atomic<bool> enabled_{false};

    std::mutex warning_mutex_; // warned_ and warning_
    bool warned_ = false;
    std::optional<std::string> warning_{};

    std::mutex queue_mutex_;            // everything below but writer_
    std::condition_variable queued_;    // the writer waits for writes
    std::condition_variable committed_; // Flush and waiting writes wait for their commit
    std::vector<std::unique_ptr<TWrite>> queue_;
    std::uint64_t queued_count_ = 0;    // writes ever queued
    std::uint64_t committed_count_ = 0; // of those, how many the writer has finished with
    bool stopping_ = false;
    std::thread writer_;
};

// $XDG_DATA_HOME/f2fpay/journal.sqlite, or ~/.local/share/f2fpay/journal.sqlite when
// XDG_DATA_HOME is unset or empty (relative values are ignored, as the XDG rules say);
// nullopt when neither it nor HOME is usable.
std::optional<std::string> DefaultJournalPath(const TGetEnv& getenv);

// "yyyy-mm-dd hh:mm:ss.zzz" of a time in local time, as the rows' time is written.
std::string LocalTimeText(std::chrono::system_clock::time_point when);

// "yyyy-mm-dd" of a time in local time.
std::string LocalDay(std::chrono::system_clock::time_point when);
// "yyyy-mm-dd hh:mm:ss.zzz" of a time in local time, as the rows' times are written.
std::string LocalTime(std::chrono::system_clock::time_point when);

} // namespace f2fpay::journal
