// The window's journal: every exchange of the window recorded in the journal file the CLI
// writes too, and the tab 交易记录 that lists a day of it (today at first) with a filter, the
// unsettled rows marked and the day's totals under the list. A double click on a row fills the
// tab that follows the row's trade up (query, refund, refund query, cancel or close) and shows
// it; the row's menu fills the query, refund or cancel tab.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QWidget>

#include "Clock.h"
#include "ExchangeObserver.h"
#include "Journal.h"

class QDateEdit;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTableWidget;

namespace f2fpay::desk {

struct TTab;

// The journal the window writes: F2FPAY_JOURNAL when set, else the user's default one; empty
// when neither is usable (no HOME).
std::string DeskJournalPath();

// The journal a window program's command line chooses: --journal FILE (or --journal=FILE)
// names it, --no-journal keeps none, and without either it is `fallback`. Other arguments are
// left alone. Throws std::invalid_argument for --journal without a file, or with --no-journal.
std::optional<std::string> JournalFileOf(const std::vector<std::string>& args, std::optional<std::string> fallback);

// Opens the window's journal; nullptr for an empty path. warn: called at most once, from the
// thread whose write failed.
std::shared_ptr<journal::TJournal> OpenDeskJournal(const std::string& path, TClock clock,
                                                   std::chrono::milliseconds busy_timeout, journal::TWarn warn);

// Records one client's exchanges in the journal, then calls `recorded` on the exchange's thread.
std::shared_ptr<IExchangeObserver> NewDeskRecorder(std::shared_ptr<journal::TJournal> journal,
                                                   std::function<void()> recorded);

// The tab a double click on the row opens: the query tab for a payment or QR order, the
// operation's own tab for the others; nullptr for an exchange of no tab.
const TTab* FollowUpTab(const journal::TRow& row);
// The texts the row puts into a tab, by parameter name.
struct TRowTarget {
    const TTab* tab = nullptr;
    std::vector<std::pair<const char*, std::string>> fields{};
};
TRowTarget TargetOf(const journal::TRow& row, const TTab& tab);
// Fills a tab of pages (nullptr: the row's follow-up tab) with the row's trade and shows it.
void OpenTrade(QTabWidget& pages, const journal::TRow& row, const TTab* tab = nullptr);

// What the list shows of a row, and the day's totals line.
QString OperationText(const std::string& method);
QString ResultText(const journal::TRow& row);
QString TotalsText(const journal::TDayTotals& totals);

class TJournalTab : public QWidget {
public:
    // journal: nullptr when the window keeps none. The tab adds itself to `pages`, whose
    // operation tabs its rows fill.
    TJournalTab(std::shared_ptr<journal::TJournal> journal, TClock clock, QTabWidget& pages);

    // Reads the chosen day's rows and totals again (the day follows today until one is picked).
    void Refresh();
    // Fills a tab (nullptr: the row's follow-up tab) with the trade of the list's row and
    // switches to it.
    void OpenRow(int row, const TTab* tab = nullptr);

private:
    void FollowToday(); // shows today's date, without reading the journal
    void ShowRows();

    std::shared_ptr<journal::TJournal> journal_;
    TClock clock_;
    QTabWidget& pages_;
    std::vector<journal::TRow> rows_; // the day's, newest first
    bool day_picked_ = false;         // the user chose a day: it no longer follows today
    QDateEdit* day_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QTableWidget* list_ = nullptr;
    QLabel* totals_ = nullptr;
};

} // namespace f2fpay::desk
