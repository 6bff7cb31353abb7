// The journal from the command line: which journal the operations write (--journal FILE,
// F2FPAY_JOURNAL, --no-journal), and the commands that read it: history and settle.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Cli.h"
#include "Journal.h"

namespace f2fpay::cli {

// --journal FILE, else F2FPAY_JOURNAL, else $XDG_DATA_HOME/f2fpay/journal.sqlite. A journal
// that cannot be opened or written warns once on err ("f2fpay: warning: ...") and writes
// nothing; --no-journal writes nothing and warns never.
std::shared_ptr<journal::TJournal> OpenJournal(const std::optional<std::string>& file, bool off,
                                               const TCliContext& context);

// --journal FILE, else F2FPAY_JOURNAL, else the default; nullopt when there is no default.
std::optional<std::string> JournalPath(const std::optional<std::string>& file, const TGetEnv& getenv);

struct TCommonOptions;
// Opens an existing journal to read it (history, settle), the one the options name; nullptr,
// with the reason on err, when there is none or it cannot be opened.
std::shared_ptr<journal::TJournal> OpenForReading(const TCommonOptions& options, const TCliContext& context);

} // namespace f2fpay::cli
