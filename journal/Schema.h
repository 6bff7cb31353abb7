// The journal's schema and its migrations. PRAGMA user_version is the schema's version: 0 for
// a new file, then each migration step raises it by one, from the first version on.
#pragma once

#include "Sqlite.h"

namespace f2fpay::journal {

// Brings the database to kSchemaVersion in one write transaction (so that two processes
// opening a new journal at once migrate it once). Throws ESqliteError, and EJournalError for
// a journal written by a newer program.
void Migrate(TDatabase& db);

} // namespace f2fpay::journal
