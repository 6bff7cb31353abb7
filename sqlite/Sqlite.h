// A thin RAII layer over SQLite: one owner for a connection, one for a prepared statement.
// Values only ever reach SQL through bound parameters.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace f2fpay::journal {

// A failed SQLite call; what() names the call and SQLite's message.
class ESqliteError : public std::runtime_error {
public:
    ESqliteError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }
    // Whether another connection held a lock it needed (SQLITE_BUSY and its extended codes).
    bool busy() const;

private:
    int code_;
};

class TStatement;

class TDatabase {
public:
    // Opens (read-write, created when missing) the database file at path.
    explicit TDatabase(const std::string& path);
    ~TDatabase();
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    sqlite3* get() const { return db_; }
    // Runs SQL text written in this program (no outside values in it).
    void Execute(const char* sql);
    // Ends an open transaction, if any, ignoring failure (for use while another error unwinds).
    void RollbackQuietly() noexcept;
    bool ReadOnly() const;
    // How long a statement waits for another connection's lock before it fails with SQLITE_BUSY.
    // The wait polls every millisecond or two: SQLite's own busy timeout polls every 100 ms once
    // it has waited a while, so a connection that has waited long loses the lock again and again
    // to ones that started waiting just now.
    void SetBusyTimeout(std::chrono::milliseconds timeout);
    // Begins a write transaction (BEGIN IMMEDIATE) once the write lock is free. Each try waits
    // up to the busy timeout; it is tried again while other connections keep committing (the
    // lock is changing hands, and the turn of this one comes), up to kWriteTries tries. It
    // throws when no other connection committed during a whole busy timeout: then the lock is
    // held, not passed around.
    void BeginWrite();
    static constexpr int kWriteTries = 6;
    // Commits the transaction that BeginWrite began.
    void Commit();
    // A number that changes whenever another connection commits to the database (PRAGMA data_version).
    std::int64_t DataVersion();
    std::int64_t LastInsertId() const;
    int Changes() const;
    [[noreturn]] void Fail(std::string_view what, int code) const;

    // The busy handler's state: how long it waits, since when, and its jitter.
    struct TBusyWait {
        std::chrono::milliseconds timeout{0};
        std::chrono::steady_clock::time_point since{};
        unsigned random = 0;
    };

    // A statement run again and again: prepared into kept on first use, then kept; ready to bind
    // and run (reset, its parameters unbound). kept must be destroyed before the database.
    TStatement& Kept(std::unique_ptr<TStatement>& kept, const char* sql);

private:
    sqlite3* db_ = nullptr;
    TBusyWait busy_wait_;
    std::unique_ptr<TStatement> begin_, commit_, data_version_;
};

class TStatement {
public:
    TStatement(TDatabase& db, const char* sql);
    ~TStatement();
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    // Parameters are numbered from 1, as in SQL's ?1, ?2...
    TStatement& Bind(int index, std::string_view text);
    TStatement& Bind(int index, std::int64_t value);
    TStatement& Bind(int index, std::optional<std::int64_t> value);
    TStatement& BindNull(int index);
    // Binds the values to ?1, ?2... in order.
    template <class... Values> TStatement& BindAll(const Values&... values) {
        int index = 0;
        (Bind(++index, values), ...);
        return *this;
    }
    // Steps once: true when a row is there to read, false when the statement is done.
    bool Step();
    // Steps a statement that gives no rows.
    void Run();
    // Makes the statement ready to run again, its parameters unbound.
    void Reset();

    std::string Text(int column) const;
    std::int64_t Int(int column) const;
    std::optional<std::int64_t> OptionalInt(int column) const;
    bool IsNull(int column) const;

private:
    TDatabase& db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Runs write as one IMMEDIATE transaction: the write lock is taken first, waiting for it
// (BeginWrite), so that a write never fails at once because another process wrote after this
// connection last read (as an autocommit statement in WAL mode can). Any exception rolls it back.
template <class Write> void WriteTransaction(TDatabase& db, Write&& write) {
    db.BeginWrite();
    try {
        write();
        db.Commit();
    } catch (...) {
        db.RollbackQuietly();
        throw;
    }
}

// A database whose schema version (PRAGMA user_version) is newer than this program knows.
class ESchemaTooNew : public std::runtime_error {
public:
    ESchemaTooNew(int version, int known)
        : std::runtime_error("schema version " + std::to_string(version) + " is newer than this program's (" +
                             std::to_string(known) + ")"),
          version_(version) {}
    int version() const { return version_; }

private:
    int version_;
};

// One step of a schema's history: brings version i to version i + 1.
using TMigrationStep = void (*)(TDatabase&);

// PRAGMA user_version: 0 for a new file.
int SchemaVersion(TDatabase& db);

// Brings the database to version steps.size(), steps[i] bringing version i to i + 1, all in one
// write transaction (so that two processes opening a new file at once migrate it once). Throws
// ESqliteError, and ESchemaTooNew for a file of a newer program.
void MigrateSchema(TDatabase& db, std::span<const TMigrationStep> steps);

} // namespace f2fpay::journal
