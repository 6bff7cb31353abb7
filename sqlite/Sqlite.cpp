#include "Sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <thread>

namespace f2fpay::journal {
namespace {

// SQLite calls this while a lock it needs is held by another connection; count is 0 at the
// first call of each wait. A nonzero answer makes SQLite try again.
int WaitWhileBusy(void* context, int count) {
    auto& wait = *static_cast<TDatabase::TBusyWait*>(context);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) {
        wait.since = now;
    }
    const auto left = wait.since + wait.timeout - now;
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    // 0.5 to 2 ms, different in each connection, so that waiting connections do not try in step.
    wait.random = wait.random * 1103515245u + 12345u;
    const std::chrono::microseconds pause(500 + (wait.random >> 8) % 1500);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, left));
    return 1;
}

// A failure in our words by SQLite's result code, SQLite's own text after: "the file is not an
// SQLite database (SQLite: file is not a database)". what: the words for a code not listed.
std::string InOurWords(std::string_view what, int code, std::string_view text) {
    std::string words;
    switch (code & 0xff) {
    case SQLITE_NOTADB:
        words = "the file is not an SQLite database";
        break;
    case SQLITE_CORRUPT:
        words = "the database file is damaged";
        break;
    case SQLITE_CANTOPEN:
        words = "the database file cannot be opened or made";
        break;
    case SQLITE_READONLY:
        words = "the database cannot be written (read-only)";
        break;
    case SQLITE_FULL:
        words = "the disk is full";
        break;
    case SQLITE_IOERR:
        words = "the database file cannot be read or written";
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        words = "the database is locked by another connection";
        break;
    default:
        words = what;
        break;
    }
    return words + " (SQLite: " + std::string(text) + ")";
}

} // namespace

bool ESqliteError::busy() const {
    return (code_ & 0xff) == SQLITE_BUSY;
}

TDatabase::TDatabase(const std::string& path) {
    // A final symbolic link is refused by SQLite itself too: whatever a caller checked before, the
    // file opened is the one named, never one a link planted since points to.
    const int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw ESqliteError(InOurWords("cannot open " + path, rc, message), rc);
    }
    sqlite3_extended_result_codes(db_, 1);
}

TDatabase::~TDatabase() {
    begin_.reset();
    commit_.reset();
    data_version_.reset();
    sqlite3_close(db_);
}

TStatement& TDatabase::Kept(std::unique_ptr<TStatement>& kept, const char* sql) {
    if (!kept) {
        kept = std::make_unique<TStatement>(*this, sql);
    }
    kept->Reset();
    return *kept;
}

void TDatabase::Fail(std::string_view what, int code) const {
    throw ESqliteError(
        InOurWords(std::string("the database's ") + std::string(what) + " failed", code, sqlite3_errmsg(db_)), code);
}

void TDatabase::Execute(const char* sql) {
    char* error = nullptr;
    if (const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error); rc != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw ESqliteError(InOurWords("a database statement failed", rc, message), rc);
    }
}

void TDatabase::RollbackQuietly() noexcept {
    if (sqlite3_get_autocommit(db_) == 0) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void TDatabase::SetBusyTimeout(std::chrono::milliseconds timeout) {
    busy_wait_.timeout = timeout;
    busy_wait_.random = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this) >> 4) ^
                        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    sqlite3_busy_handler(db_, WaitWhileBusy, &busy_wait_);
}

void TDatabase::BeginWrite() {
    std::int64_t version = DataVersion();
    for (int tries = 1;; ++tries) {
        try {
            Kept(begin_, "BEGIN IMMEDIATE").Run();
            return;
        } catch (const ESqliteError& e) {
            if (!e.busy() || tries == kWriteTries) {
                throw;
            }
            const std::int64_t now = DataVersion();
            if (now == version) {
                throw;
            }
            version = now;
        }
    }
}

void TDatabase::Commit() {
    Kept(commit_, "COMMIT").Run();
}

std::int64_t TDatabase::DataVersion() {
    TStatement& statement = Kept(data_version_, "PRAGMA data_version");
    const std::int64_t version = statement.Step() ? statement.Int(0) : 0;
    data_version_->Reset(); // a statement left on its row would keep its read transaction open
    return version;
}

bool TDatabase::ReadOnly() const {
    return sqlite3_db_readonly(db_, "main") == 1;
}

std::int64_t TDatabase::LastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}

int TDatabase::Changes() const {
    return sqlite3_changes(db_);
}

TStatement::TStatement(TDatabase& db, const char* sql) : db_(db) {
    if (const int rc = sqlite3_prepare_v2(db.get(), sql, -1, &statement_, nullptr); rc != SQLITE_OK) {
        db_.Fail("prepare", rc);
    }
}

TStatement::~TStatement() {
    sqlite3_finalize(statement_);
}

TStatement& TStatement::Bind(int index, std::string_view text) {
    if (const int rc =
            sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        rc != SQLITE_OK) {
        db_.Fail("bind", rc);
    }
    return *this;
}

TStatement& TStatement::Bind(int index, std::int64_t value) {
    if (const int rc = sqlite3_bind_int64(statement_, index, value); rc != SQLITE_OK) {
        db_.Fail("bind", rc);
    }
    return *this;
}

TStatement& TStatement::Bind(int index, std::optional<std::int64_t> value) {
    return value ? Bind(index, *value) : BindNull(index);
}

TStatement& TStatement::BindNull(int index) {
    if (const int rc = sqlite3_bind_null(statement_, index); rc != SQLITE_OK) {
        db_.Fail("bind", rc);
    }
    return *this;
}

bool TStatement::Step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    db_.Fail("step", rc);
}

void TStatement::Run() {
    while (Step()) {
    }
}

void TStatement::Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

std::string TStatement::Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

std::int64_t TStatement::Int(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::optional<std::int64_t> TStatement::OptionalInt(int column) const {
    return IsNull(column) ? std::nullopt : std::optional<std::int64_t>(Int(column));
}

bool TStatement::IsNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

int SchemaVersion(TDatabase& db) {
    TStatement statement(db, "PRAGMA user_version");
    return statement.Step() ? static_cast<int>(statement.Int(0)) : 0;
}

void MigrateSchema(TDatabase& db, std::span<const TMigrationStep> steps) {
    const int latest = static_cast<int>(steps.size());
    if (SchemaVersion(db) == latest) {
        return;
    }
    WriteTransaction(db, [&] {
        const int version = SchemaVersion(db); // again, now that no other writer can change it
        if (version > latest) {
            throw ESchemaTooNew(version, latest);
        }
        for (int step = version; step < latest; ++step) {
            steps[static_cast<std::size_t>(step)](db);
        }
        // user_version takes no bound parameter; the number is this program's own constant.
        db.Execute(("PRAGMA user_version = " + std::to_string(latest)).c_str());
    });
}

} // namespace f2fpay::journal
