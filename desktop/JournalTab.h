// The window's journal: every exchange of the window recorded in the journal file the CLI
// writes too, and the tab 交易记录 that lists a day of it (today at first) with a filter, the
// unsettled rows marked and the day's totals under the list. A double click on a row fills the
// tab that follows the row's trade up (query, refund, refund query, cancel or close) and shows it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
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

// Opens the window's journal; nullptr for an empty path. warn: called at most once, from the
// thread whose write failed.
std::shared_ptr<journal::TJournal> OpenDeskJournal(const std::string& path, TClock clock,
                                                   std::chrono::milliseconds busy_timeout, journal::TWarn warn);

// Records one client's exchanges in the journal, then calls `recorded` on the exchange's thread.
std::shared_ptr<IExchangeObserver> NewDeskRecorder(std::shared_ptr<journal::TJournal> journal,
                                                   std::function<void()> recorded);

// The tab a row opens, and the texts it puts there by parameter name.
struct TRowTarget {
    const TTab* tab = nullptr;
    std::vector<std::pair<const char*, std::string>> fields{};
};
TRowTarget TargetOf(const journal::TRow& row);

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
    // Fills the tab that follows the trade of the list's row up and switches to it.
    void OpenRow(int row);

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
