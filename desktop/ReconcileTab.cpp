#include "ReconcileTab.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "Bill.h"
#include "BillDownload.h"
#include "JournalTab.h"

namespace f2fpay::desk {
namespace {

enum TColumn { kKind, kOrder, kTradeNo, kRequest, kBill, kJournal, kColumns };

QString Money(const std::optional<TCents>& cents) {
    return cents ? QStringLiteral("¥") + QString::fromStdString(FormatSignedAmount(*cents)) : QStringLiteral("—");
}

QString Side(const reconcile::TSide& side) {
    return QStringLiteral("收款 %1 笔 ¥%2，退款 %3 笔 ¥%4，净额 ¥%5")
        .arg(side.payment_count)
        .arg(QString::fromStdString(FormatAmount(side.payment_cents)))
        .arg(side.refund_count)
        .arg(QString::fromStdString(FormatAmount(side.refund_cents)))
        .arg(QString::fromStdString(FormatSignedAmount(side.net_cents())));
}

// Yesterday in Beijing time: the latest day whose bill exists.
QDate Yesterday(const TClock& clock) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count();
    const QString day = QString::fromStdString(FormatBeijingTime(seconds - 86400).substr(0, 10));
    return QDate::fromString(day, QStringLiteral("yyyy-MM-dd"));
}

} // namespace

QString DifferenceText(reconcile::TDifferenceKind kind) {
    using K = reconcile::TDifferenceKind;
    switch (kind) {
    case K::BillOnly:
        return QStringLiteral("账单有、记录无");
    case K::JournalOnly:
        return QStringLiteral("记录有、账单无");
    case K::AmountDiffers:
        return QStringLiteral("金额不符");
    case K::RefundBillOnly:
        return QStringLiteral("退款：账单有、记录无");
    case K::RefundJournalOnly:
        return QStringLiteral("退款：记录有、账单无");
    case K::RefundAmountDiffers:
        return QStringLiteral("退款金额不符");
    case K::SettledByBill:
        return QStringLiteral("未明记录，已按账单结清");
    }
    return {};
}

QString SidesText(const reconcile::TReconciliation& result) {
    return QStringLiteral("账单：") + Side(result.bill) + QStringLiteral("\n记录：") + Side(result.journal);
}

TReconcileTab::TReconcileTab(std::shared_ptr<journal::TJournal> journal, TClock clock, QTabWidget& pages,
                             std::function<std::unique_ptr<TAliPay>()> make_client, std::string ca_file)
    : journal_(std::move(journal)), clock_(std::move(clock)), pages_(pages), make_client_(std::move(make_client)),
      ca_file_(std::move(ca_file)) {
    setObjectName(QStringLiteral("TabSheet9"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->setSpacing(6);

    auto* dayGroup = new QGroupBox(QStringLiteral("账单"), this);
    dayGroup->setObjectName(QStringLiteral("GroupBox_rc_day"));
    dayGroup->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(dayGroup);
    row->setContentsMargins(6, 4, 6, 6);
    auto* caption = new QLabel(QStringLiteral("账单日期:"), dayGroup);
    day_ = new QDateEdit(Yesterday(clock_), dayGroup);
    day_->setObjectName(QStringLiteral("DateTimePicker_rc_day"));
    day_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    day_->setCalendarPopup(true);
    day_->setFixedWidth(110);
    caption->setBuddy(day_);
    run_ = new QPushButton(QStringLiteral("下载账单并对账"), dayGroup);
    run_->setObjectName(QStringLiteral("Button_rc_run"));
    status_ = new QLabel(dayGroup);
    status_->setObjectName(QStringLiteral("Label_rc_status"));
    row->addWidget(caption);
    row->addWidget(day_);
    row->addWidget(run_);
    row->addWidget(status_, 1);
    layout->addWidget(dayGroup);

    auto* listGroup = new QGroupBox(QStringLiteral("差异"), this);
    listGroup->setObjectName(QStringLiteral("GroupBox_rc_list"));
    auto* box = new QVBoxLayout(listGroup);
    box->setContentsMargins(6, 4, 6, 6);
    list_ = new QTableWidget(0, kColumns, listGroup);
    list_->setObjectName(QStringLiteral("ListView_rc"));
    list_->setHorizontalHeaderLabels({QStringLiteral("差异"), QStringLiteral("商家订单号"),
                                      QStringLiteral("支付宝交易号"), QStringLiteral("退款请求号"),
                                      QStringLiteral("账单金额"), QStringLiteral("记录金额")});
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->verticalHeader()->hide();
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->setColumnWidth(kKind, 150);
    list_->setColumnWidth(kOrder, 150);
    list_->setColumnWidth(kTradeNo, 200);
    box->addWidget(list_);
    totals_ = new QLabel(listGroup);
    totals_->setObjectName(QStringLiteral("Label_rc_totals"));
    box->addWidget(totals_);
    layout->addWidget(listGroup, 1);

    pages_.addTab(this, QStringLiteral("对账"));
    calls_ = std::make_unique<TBackgroundCalls>(*this);
    connect(run_, &QPushButton::clicked, this, [this] { Start(); });
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int line, int) {
        if (line < 0 || static_cast<std::size_t>(line) >= differences_.size())
            return;
        journal::TRow trade;
        trade.operation = "alipay.trade.pay"; // a payment's row opens the query tab
        trade.out_trade_no = differences_[static_cast<std::size_t>(line)].out_trade_no;
        trade.trade_no = differences_[static_cast<std::size_t>(line)].trade_no;
        OpenTrade(pages_, trade);
    });
}

TReconcileTab::~TReconcileTab() {
    calls_.reset(); // waits for a reconciliation under way
}

void TReconcileTab::Start() {
    if (busy_)
        return;
    if (!journal_) {
        ShowFailure(QStringLiteral("没有交易记录，无法对账"));
        return;
    }
    std::shared_ptr<TAliPay> client;
    try {
        client = make_client_();
    } catch (const std::exception& e) {
        ShowFailure(QString::fromStdString(e.what()));
        return;
    }
    busy_ = true;
    run_->setEnabled(false);
    status_->setText(QStringLiteral("正在下载账单…"));
    const std::string day = day_->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    const TBillArgs args{.timestamp = FormatTimestamp(clock_()), .bill_type = "trade", .bill_date = day};
    calls_->Start([this, client, args, journal = journal_, ca_file = ca_file_] {
        try {
            TBillDownloadSettings settings;
            settings.ca_file = ca_file;
            const TBill bill = ParseBillZip(FetchBillArchive(*client, args, settings));
            auto result = std::make_shared<reconcile::TReconciliation>(
                reconcile::ReconcileDay(*journal, bill, args.bill_date, "trade " + args.bill_date, client->AppId()));
            calls_->Post([this, result] { Show(*result); });
        } catch (const std::exception& e) {
            calls_->Post([this, message = QString::fromStdString(e.what())] { ShowFailure(message); });
        }
    });
}

void TReconcileTab::Show(const reconcile::TReconciliation& result) {
    differences_ = result.differences;
    list_->setRowCount(static_cast<int>(differences_.size()));
    for (int line = 0; line < static_cast<int>(differences_.size()); ++line) {
        const reconcile::TDifference& difference = differences_[static_cast<std::size_t>(line)];
        const QString texts[kColumns] = {DifferenceText(difference.kind),
                                         QString::fromStdString(difference.out_trade_no),
                                         QString::fromStdString(difference.trade_no),
                                         QString::fromStdString(difference.out_request_no),
                                         Money(difference.bill_cents),
                                         Money(difference.journal_cents)};
        for (int column = 0; column < kColumns; ++column)
            list_->setItem(line, column, new QTableWidgetItem(texts[column]));
    }
    totals_->setText(SidesText(result));
    status_->setText(
        result.agree()
            ? QStringLiteral("%1 对账一致").arg(QString::fromStdString(result.day))
            : QStringLiteral("%1 有 %2 处差异").arg(QString::fromStdString(result.day)).arg(differences_.size()));
    Finish();
}

void TReconcileTab::ShowFailure(const QString& message) {
    status_->setText(QStringLiteral("对账失败：") + message);
    Finish();
}

void TReconcileTab::Finish() {
    busy_ = false;
    run_->setEnabled(true);
}

} // namespace f2fpay::desk
