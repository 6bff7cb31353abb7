// The tab 对账: a day's trade bill of the gateway fetched and reconciled with the journal off
// the window's thread, the differences listed with both sides' totals under the list; a double
// click on a difference opens the query tab of its trade.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "AliPay.h"
#include "BackgroundCalls.h"
#include "Clock.h"
#include "Journal.h"
#include "Reconcile.h"

class QDateEdit;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace f2fpay::desk {

// What the list says of a kind of difference: "账单有、记录无"...
QString DifferenceText(reconcile::TDifferenceKind kind);
// The line of both sides' counts and sums under the list.
QString SidesText(const reconcile::TReconciliation& result);

class TReconcileTab : public QWidget {
public:
    // make_client: the window's client as its header says, called on the window's thread (it
    // throws EAliPayError for a header that makes none); ca_file: the bill's download trusts it.
    // The tab adds itself to pages, whose query tab a double click fills.
    TReconcileTab(std::shared_ptr<journal::TJournal> journal, TClock clock, QTabWidget& pages,
                  std::function<std::unique_ptr<TAliPay>()> make_client, std::string ca_file);
    ~TReconcileTab() override;

    // The button: fetches the chosen day's bill and reconciles it, off the window's thread.
    void Start();
    bool busy() const { return busy_; }

private:
    void Show(const reconcile::TReconciliation& result);
    void ShowFailure(const QString& message);
    void Finish();

    std::shared_ptr<journal::TJournal> journal_;
    TClock clock_;
    QTabWidget& pages_;
    std::function<std::unique_ptr<TAliPay>()> make_client_;
    std::string ca_file_;
    std::vector<reconcile::TDifference> differences_;
    bool busy_ = false;
    QDateEdit* day_ = nullptr;
    QPushButton* run_ = nullptr;
    QTableWidget* list_ = nullptr;
    QLabel* totals_ = nullptr;
    QLabel* status_ = nullptr;
    std::unique_ptr<TBackgroundCalls> calls_; // last: its threads end before the rest goes
};

} // namespace f2fpay::desk
