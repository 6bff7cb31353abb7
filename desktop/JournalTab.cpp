#include "JournalTab.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include <QAction>
#include <QDate>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "FieldTables.h"
#include "Money.h"
#include "Recorder.h"

namespace f2fpay::desk {
namespace {

using journal::EState;
using journal::TRow;

// The tabs of the seven operations, whose captions name the rows' operations.
const TTab* TabOf(const std::string& method) {
    for (const TTab& (*tab)() : {PayTab, PrecreateTab, QueryTab, RefundTab, RefundQueryTab, CancelTab, CloseTab})
        if (OperationOf(tab().operation).method == method)
            return &tab();
    return nullptr;
}

// The control of a tab's parameter field ("Edit_tk_out_request_no").
QString FieldName(const TTab& tab, const char* param) {
    return QString::fromStdString(TextOf({.param = param}, &OperationOf(tab.operation), tab.prefix).name);
}

// Cents with the yuan sign: "¥12.34", "-¥3.00".
QString Yuan(std::int64_t cents) {
    const std::string text = FormatAmount(cents);
    return text.starts_with('-') ? QStringLiteral("-¥") + QString::fromStdString(text.substr(1))
                                 : QStringLiteral("¥") + QString::fromStdString(text);
}

class TDeskRecorder : public IExchangeObserver {
public:
    TDeskRecorder(std::shared_ptr<journal::TJournal> journal, std::function<void()> recorded)
        : recorder_(std::move(journal)), recorded_(std::move(recorded)) {}

    void BeforeSend(const TExchangeRequest& request) override { recorder_.BeforeSend(request); }
    void AfterExchange(const TExchangeEnd& end) override {
        recorder_.AfterExchange(end);
        if (recorded_)
            recorded_();
    }

private:
    journal::TRecorder recorder_;
    std::function<void()> recorded_;
};

enum TColumn { kTime, kOperation, kOrder, kAmount, kResult, kColumns };

constexpr const char* kUnsettledHint = "结果未明或仍在等待买家：请查询该交易，必要时撤销";

} // namespace

std::string DeskJournalPath() {
    const TGetEnv getenv = [](const std::string& name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name.c_str()))
            return value;
        return std::nullopt;
    };
    if (auto chosen = getenv("F2FPAY_JOURNAL"))
        return *chosen;
    return journal::DefaultJournalPath(getenv).value_or("");
}

std::optional<std::string> JournalFileOf(const std::vector<std::string>& args, std::optional<std::string> fallback) {
    bool named = false;
    bool none = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--no-journal") {
            none = true;
        } else if (args[i] == "--journal" || args[i].starts_with("--journal=")) {
            const bool joined = args[i] != "--journal";
            if (!joined && i + 1 == args.size())
                throw std::invalid_argument("--journal needs a file");
            fallback = joined ? args[i].substr(std::string_view("--journal=").size()) : args[++i];
            if (fallback->empty())
                throw std::invalid_argument("--journal needs a file");
            named = true;
        }
    }
    if (named && none)
        throw std::invalid_argument("--journal and --no-journal exclude each other");
    return none ? std::nullopt : fallback;
}

std::shared_ptr<journal::TJournal> OpenDeskJournal(const std::string& path, TClock clock,
                                                   std::chrono::milliseconds busy_timeout, journal::TWarn warn) {
    if (path.empty())
        return nullptr;
    return std::make_shared<journal::TJournal>(
        path,
        journal::TJournalOptions{.warn = std::move(warn), .clock = std::move(clock), .busy_timeout = busy_timeout});
}

std::shared_ptr<IExchangeObserver> NewDeskRecorder(std::shared_ptr<journal::TJournal> journal,
                                                   std::function<void()> recorded) {
    return std::make_shared<TDeskRecorder>(std::move(journal), std::move(recorded));
}

const TTab* FollowUpTab(const TRow& row) {
    const TTab* tab = TabOf(row.operation);
    // A payment's question is how it ended: the query tab; every other row opens its own tab.
    return tab == &PayTab() || tab == &PrecreateTab() ? &QueryTab() : tab;
}

TRowTarget TargetOf(const TRow& row, const TTab& tab) {
    TRowTarget target{.tab = &tab, .fields = {{"out_trade_no", row.out_trade_no}, {"trade_no", row.trade_no}}};
    // The refund's own request and amount, so that a refund whose outcome is unknown is sent
    // again as the same request; from any other row they are cleared, so that a request
    // number left from another refund does not answer for a new one.
    const bool refund = row.operation == OperationOf(TOperationId::Refund).method;
    const bool request = refund || row.operation == OperationOf(TOperationId::RefundQuery).method;
    if (&tab == &RefundTab())
        target.fields.push_back({"refund_amount", refund ? row.amount : ""});
    if (&tab == &RefundTab() || &tab == &RefundQueryTab())
        target.fields.push_back({"out_request_no", request ? row.out_request_no : ""});
    return target;
}

QString OperationText(const std::string& method) {
    const TTab* tab = TabOf(method);
    return tab ? QString::fromUtf8(tab->caption) : QString::fromStdString(method);
}

QString ResultText(const TRow& row) {
    switch (row.state) {
    case EState::Sent:
        return QStringLiteral("已发送，没有应答");
    case EState::Failed:
        return QStringLiteral("失败：") + QString::fromStdString(row.error);
    case EState::Unknown:
        return QStringLiteral("结果未知：") + QString::fromStdString(row.error);
    case EState::Answered:
        break;
    }
    QStringList parts;
    for (const std::string* part : {&row.code, &row.sub_code, &row.trade_status, &row.sub_msg})
        if (!part->empty())
            parts << QString::fromStdString(*part);
    // A QR order still open: its code may be paid until it expires; a query after then settles it.
    if (row.unsettled && !row.code_expires_at.empty())
        return parts.join(u' ') + QStringLiteral("，二维码 %1 前仍可付款，过后双击查询")
                                      .arg(QString::fromStdString(row.code_expires_at.substr(11, 8)));
    return parts.join(u' ');
}

QString TotalsText(const journal::TDayTotals& totals) {
    return QStringLiteral("收款 %1 笔 %2，退款 %3 笔 %4，净额 %5")
        .arg(totals.payment_count)
        .arg(Yuan(totals.payment_cents))
        .arg(totals.refund_count)
        .arg(Yuan(totals.refund_cents))
        .arg(Yuan(totals.net_cents()));
}

TJournalTab::TJournalTab(std::shared_ptr<journal::TJournal> journal, TClock clock, QTabWidget& pages)
    : journal_(std::move(journal)), clock_(std::move(clock)), pages_(pages) {
    setObjectName(QStringLiteral("TabSheet8"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->setSpacing(6);

    auto* filterGroup = new QGroupBox(QStringLiteral("筛选"), this);
    filterGroup->setObjectName(QStringLiteral("GroupBox28"));
    filterGroup->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* grid = new QGridLayout(filterGroup);
    grid->setContentsMargins(6, 4, 6, 6);
    grid->setHorizontalSpacing(4);
    day_ = new QDateEdit(filterGroup);
    day_->setObjectName(QStringLiteral("DateTimePicker_jl_day"));
    day_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    day_->setCalendarPopup(true);
    day_->setFixedWidth(110);
    filter_ = new QLineEdit(filterGroup);
    filter_->setObjectName(QStringLiteral("Edit_jl_filter"));
    filter_->setPlaceholderText(QStringLiteral("订单号、交易号或任意文字"));
    filter_->setClearButtonEnabled(true);
    filter_->setFixedWidth(220);
    auto* today = new QPushButton(QStringLiteral("今天"), filterGroup);
    today->setObjectName(QStringLiteral("Button_jl_today"));
    auto* refresh = new QPushButton(QStringLiteral("刷新"), filterGroup);
    refresh->setObjectName(QStringLiteral("Button_jl_refresh"));
    auto caption = [&](const QString& text, QWidget* buddy) {
        auto* label = new QLabel(text, filterGroup);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setBuddy(buddy);
        return label;
    };
    grid->addWidget(caption(QStringLiteral("日期:"), day_), 0, 0);
    grid->addWidget(day_, 0, 1);
    grid->addWidget(caption(QStringLiteral("筛选:"), filter_), 0, 2);
    grid->addWidget(filter_, 0, 3);
    grid->addWidget(today, 0, 4);
    grid->addWidget(refresh, 0, 5);
    grid->setColumnStretch(6, 1);
    layout->addWidget(filterGroup);

    auto* listGroup = new QGroupBox(QStringLiteral("交易列表"), this);
    listGroup->setObjectName(QStringLiteral("GroupBox29"));
    auto* box = new QVBoxLayout(listGroup);
    box->setContentsMargins(6, 4, 6, 6);
    list_ = new QTableWidget(0, kColumns, listGroup);
    list_->setObjectName(QStringLiteral("ListView_jl"));
    list_->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("操作"), QStringLiteral("商家订单号"),
                                      QStringLiteral("金额"), QStringLiteral("结果")});
    list_->setColumnWidth(kTime, 70);
    list_->setColumnWidth(kOperation, 80);
    list_->setColumnWidth(kOrder, 150);
    list_->setColumnWidth(kAmount, 80);
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setWordWrap(false);
    box->addWidget(list_, 1);
    totals_ = new QLabel(listGroup);
    totals_->setObjectName(QStringLiteral("Label_jl_totals"));
    totals_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addWidget(totals_);
    auto* note = new QLabel(QStringLiteral("红色的行是未完结的交易：请查询，必要时撤销。双击一行，把该交易填入"
                                           "交易查询、交易退款或交易撤销等页。"),
                            listGroup);
    note->setObjectName(QStringLiteral("Label_jl_note"));
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    note->setPalette(palette);
    box->addWidget(note);
    layout->addWidget(listGroup, 1);

    connect(day_, &QDateEdit::dateChanged, this, [this] {
        day_picked_ = true;
        Refresh();
    });
    connect(filter_, &QLineEdit::textChanged, this, [this] { ShowRows(); });
    connect(today, &QPushButton::clicked, this, [this] {
        day_picked_ = false;
        Refresh();
    });
    connect(refresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OpenRow(row); });
    // The right button's menu: the row's trade into the query, refund or cancel tab.
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (const auto& [tab, name] :
         {std::pair{&QueryTab(), "Action_jl_query"}, std::pair{&RefundTab(), "Action_jl_refund"},
          std::pair{&CancelTab(), "Action_jl_cancel"}}) {
        auto* action = new QAction(QStringLiteral("填入“%1”").arg(QString::fromUtf8(tab->caption)), list_);
        action->setObjectName(QString::fromUtf8(name));
        connect(action, &QAction::triggered, this, [this, tab = tab] { OpenRow(list_->currentRow(), tab); });
        list_->addAction(action);
    }
    FollowToday();
    pages_.addTab(this, QStringLiteral("交易记录"));
    connect(&pages_, &QTabWidget::currentChanged, this, [this](int index) {
        if (pages_.widget(index) == this)
            Refresh();
    });
}

void TJournalTab::FollowToday() {
    const QSignalBlocker quiet(day_);
    day_->setDate(QDate::fromString(QString::fromStdString(journal::LocalDay(clock_())), Qt::ISODate));
}

void TJournalTab::Refresh() {
    if (!day_picked_)
        FollowToday();
    const std::string day = day_->date().toString(Qt::ISODate).toStdString();
    const QString dayText =
        day_picked_ ? QString::fromStdString(day) + QStringLiteral(" 合计：") : QStringLiteral("今日合计：");
    rows_.clear();
    if (!journal_) {
        totals_->setText(QStringLiteral("本窗口不记录交易（没有交易记录文件）"));
    } else {
        try {
            for (TRow& row : journal_->History({.since = day}))
                if (row.time.starts_with(day))
                    rows_.push_back(std::move(row));
            totals_->setText(dayText + TotalsText(journal_->Totals(day)));
        } catch (const std::exception& e) {
            rows_.clear();
            totals_->setText(QStringLiteral("无法读取交易记录：") + QString::fromUtf8(e.what()));
        }
    }
    ShowRows();
}

void TJournalTab::ShowRows() {
    // The chosen row stays chosen, and the list where it was scrolled to, when it is read again.
    std::optional<std::int64_t> chosen;
    if (const QTableWidgetItem* item = list_->currentItem())
        chosen = list_->item(item->row(), kTime)->data(Qt::UserRole).toLongLong();
    const int scrolled = list_->verticalScrollBar()->value();
    const QString wanted = filter_->text().trimmed();
    list_->setRowCount(0);
    for (const TRow& row : rows_) {
        const QString texts[kColumns] = {
            QString::fromStdString(row.time).mid(11, 8),
            OperationText(row.operation),
            QString::fromStdString(row.out_trade_no.empty() ? row.trade_no : row.out_trade_no),
            QString::fromStdString(row.amount),
            (row.unsettled ? QStringLiteral("未完结：") : QString()) + ResultText(row),
        };
        if (!wanted.isEmpty()) {
            QStringList all(std::begin(texts), std::end(texts));
            all << QString::fromStdString(row.trade_no) << QString::fromStdString(row.out_request_no);
            if (!all.join(u'\n').contains(wanted, Qt::CaseInsensitive))
                continue;
        }
        const int line = list_->rowCount();
        list_->insertRow(line);
        for (int column = 0; column < kColumns; ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            if (row.unsettled) {
                item->setForeground(Qt::red);
                item->setToolTip(QString::fromUtf8(kUnsettledHint));
            }
            list_->setItem(line, column, item);
        }
        list_->item(line, kTime)->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(row.id));
        if (chosen == row.id)
            list_->setCurrentCell(line, kTime);
    }
    list_->verticalScrollBar()->setValue(scrolled);
}

void TJournalTab::OpenRow(int line, const TTab* tab) {
    const QTableWidgetItem* item = list_->item(line, kTime);
    if (!item)
        return;
    const std::int64_t id = item->data(Qt::UserRole).toLongLong();
    for (const TRow& row : rows_) {
        if (row.id != id)
            continue;
        OpenTrade(pages_, row, tab);
        return;
    }
}

void OpenTrade(QTabWidget& pages, const journal::TRow& row, const TTab* tab) {
    if (!tab)
        tab = FollowUpTab(row);
    if (!tab)
        return;
    const TRowTarget target = TargetOf(row, *tab);
    QWidget* page = pages.findChild<QWidget*>(QString::fromUtf8(tab->name));
    for (const auto& [param, value] : target.fields)
        if (auto* edit = page->findChild<QLineEdit*>(FieldName(*tab, param)))
            edit->setText(QString::fromStdString(value));
    pages.setCurrentWidget(page);
}

} // namespace f2fpay::desk
