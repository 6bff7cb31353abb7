// A thin RAII layer over SQLite: one owner for a connection, one for a prepared statement.
// Values only ever reach SQL through bound parameters.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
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

private:
    int code_;
};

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
    void SetBusyTimeout(std::chrono::milliseconds timeout);
    std::int64_t LastInsertId() const;
    int Changes() const;
    [[noreturn]] void Fail(std::string_view what, int code) const;

private:
    sqlite3* db_ = nullptr;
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

} // namespace f2fpay::journal
