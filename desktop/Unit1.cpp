#include "Unit1.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <variant>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "AnswerLists.h"
#include "FieldTables.h"
#include "FormBuilder.h"
#include "JournalTab.h"
#include "QrMatrix.h"
#include "QrView.h"
#include "ReconcileTab.h"
#include "Secrets.h"
#include "WaitTexts.h"
#include "Wording.h"

namespace f2fpay::desk {
namespace {

constexpr const char* kVersion = "1.0";

// The tabs whose button runs an exchange, with that button.
const std::pair<const TTab& (*)(), const char*> kCallTabs[] = {
    {PayTab, "Button1"},         {PrecreateTab, "Button4"}, {QueryTab, "Button2"}, {RefundTab, "Button3"},
    {RefundQueryTab, "Button5"}, {CancelTab, "Button7"},    {CloseTab, "Button8"},
};

// The thin bar at the top of a tab's output that moves while its call runs; it keeps its
// place while hidden, so that nothing moves when a call starts.
QProgressBar* NewBusyIndicator(QWidget* parent, const QString& name) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setRange(0, 0); // nothing to count: it only shows that the call runs
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    QSizePolicy policy = bar->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    bar->setSizePolicy(policy);
    bar->hide();
    return bar;
}

// 撤销 of a wait for the buyer: shown while the wait runs.
QPushButton* NewAbortButton(QWidget* parent, const QString& name) {
    auto* button = new QPushButton(QStringLiteral("撤销"), parent);
    button->setObjectName(name);
    QSizePolicy policy = button->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    button->setSizePolicy(policy);
    button->hide();
    return button;
}

// A line of text that the wait rewrites; its width never moves the fields around it.
QLabel* NewStatusLabel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // A long outcome (an order number to query, a time until which the code stays payable) wraps
    // onto more lines instead of being cut at the group's edge; the layout never widens for it.
    label->setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("已扫码，等待付款")));
    label->setMinimumHeight(label->fontMetrics().height());
    return label;
}

QString EnvText(const char* name) {
    return qEnvironmentVariable(name);
}

} // namespace

TDeskSettings TDeskSettings::FromEnvironment() {
    TDeskSettings settings;
    if (const QString gateway = EnvText("F2FPAY_GATEWAY"); !gateway.isEmpty())
        settings.client.gateway_url = gateway.toStdString();
    settings.client.ca_file = EnvText("F2FPAY_CA_FILE").toStdString();
    settings.app_id = EnvText("F2FPAY_APP_ID");
    settings.private_key = EnvText("F2FPAY_PRIVATE_KEY");
    settings.public_key = EnvText("F2FPAY_PUBLIC_KEY");
    settings.app_cert = EnvText("F2FPAY_APP_CERT");
    settings.gateway_cert = EnvText("F2FPAY_GATEWAY_CERT");
    settings.root_cert = EnvText("F2FPAY_ROOT_CERT");
    settings.app_auth_token = EnvText("F2FPAY_APP_AUTH_TOKEN");
    settings.auth_app_id = EnvText("F2FPAY_AUTH_APP_ID");
    if (!settings.app_cert.isEmpty() && !settings.gateway_cert.isEmpty() && !settings.root_cert.isEmpty())
        settings.mode = TSignMode::Certificate;
    settings.profile = EnvText("F2FPAY_PROFILE");
    settings.journal_file = DeskJournalPath();
    return settings;
}

TForm1::TForm1(TDeskSettings settings, QWidget* parent) : QWidget(parent), settings_(std::move(settings)) {
    setObjectName(QStringLiteral("Form1"));
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(11); // the 8-point size the window was designed for
    setFont(font);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    BuildHeader();
    layout->addWidget(findChild<QWidget*>(QStringLiteral("Panel1")));

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setDocumentMode(true);
    BuildTab(*PageControl1, PayTab());
    BuildTab(*PageControl1, PrecreateTab());
    BuildTab(*PageControl1, QueryTab());
    BuildTab(*PageControl1, RefundTab());
    BuildTab(*PageControl1, RefundQueryTab());
    BuildTab(*PageControl1, CancelTab());
    BuildTab(*PageControl1, CloseTab());
    PageControl1->setCurrentIndex(0);
    BuildTokenField();
    layout->addWidget(PageControl1, 1);
    BuildJournal();

    Edit_timestamp = Find<QLineEdit>("Edit_timestamp");
    Edit_out_trade_no = Find<QLineEdit>("Edit_out_trade_no");
    Edit_2vm_out_trade_no = Find<QLineEdit>("Edit_2vm_out_trade_no");
    Memo_out = Find<QPlainTextEdit>("Memo_out");
    Memo_2vm_out = Find<QPlainTextEdit>("Memo_2vm_out");
    Memo_cx_out = Find<QPlainTextEdit>("Memo_cx_out");
    Memo_tk_out = Find<QPlainTextEdit>("Memo_tk_out");
    Memo_tkcx_out = Find<QPlainTextEdit>("Memo_tkcx_out");
    Memo_qx_out = Find<QPlainTextEdit>("Memo_qx_out");
    Memo_gb_out = Find<QPlainTextEdit>("Memo_gb_out");
    ListView_cx = Find<QTableWidget>("ListView_cx");
    ListView_tkcx = Find<QTableWidget>("ListView_tkcx");
    Button1 = Find<QPushButton>("Button1");
    Button2 = Find<QPushButton>("Button2");
    Button3 = Find<QPushButton>("Button3");
    Button4 = Find<QPushButton>("Button4");
    Button5 = Find<QPushButton>("Button5");
    Button7 = Find<QPushButton>("Button7");
    Button8 = Find<QPushButton>("Button8");
    PaintBox1 = Find<TQrView>("PaintBox1");
    BuildCallWidgets();
    BuildWaits();
    BuildCounter();

    start_ = StartValues();
    ShowHeaderValues(start_);
    FillProfileList();
    if (!settings_.profile.isEmpty()) // once the window runs, so that a failure has its message box
        QTimer::singleShot(0, this, [this] { RunEventRoutine([this] { ChooseProfile(settings_.profile); }); });
    BindRoutines();
    resize(958, 661);
    FormCreate(this);
}

TForm1::~TForm1() {
    // A wait still on ends with a cancel, so that nobody pays an order the window left behind.
    pay_wait_->Abort();
    qr_wait_->Drop();
    calls_.WaitAll();
    FormDestroy(this);
}

void TForm1::BuildHeader() {
    const THeaderLayout& header = HeaderTable();
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(8, 6, 8, 4);
    row->setSpacing(16);

    auto* fields = new QWidget(panel);
    auto* grid = new QGridLayout(fields);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(3);
    for (const auto& field : header.fields)
        AddField(*fields, field.ui, TextOf(field.ui, nullptr, ""), 130);
    row->addWidget(fields, 0, Qt::AlignTop);

    auto keyGroup = [&](const char* name, const char* caption, const char* memoName) {
        auto* group = new QGroupBox(QString::fromUtf8(caption), panel);
        group->setObjectName(QString::fromUtf8(name));
        group->setMinimumWidth(240);
        group->setFixedHeight(105);
        auto* box = new QVBoxLayout(group);
        box->setContentsMargins(6, 4, 6, 6);
        QPlainTextEdit* memo = NewMemo(group, memoName);
        box->addWidget(memo);
        return std::pair{group, memo};
    };
    auto [privateGroup, privateMemo] =
        keyGroup(header.private_key_group, header.private_key_caption, header.private_key_memo);
    auto [publicGroup, publicMemo] =
        keyGroup(header.public_key_group, header.public_key_caption, header.public_key_memo);
    Memo_PrivateKey = privateMemo;
    Memo_PublicKey = publicMemo;
    GroupBox_public = publicGroup;
    GroupBox_certs = BuildCertificateGroup(panel);

    auto* keys = new QVBoxLayout;
    keys->setSpacing(3);
    auto* groups = new QHBoxLayout;
    groups->setSpacing(16);
    groups->addWidget(privateGroup, 1);
    groups->addWidget(publicGroup, 1);
    groups->addWidget(GroupBox_certs, 1);
    keys->addLayout(groups, 1);
    Label_note = new QLabel(QString::fromUtf8(header.note), panel);
    Label_note->setObjectName(QStringLiteral("Label_note"));
    QPalette palette = Label_note->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    Label_note->setPalette(palette);
    auto* noteRow = new QHBoxLayout;
    noteRow->addWidget(Label_note, 1);
    noteRow->addWidget(BuildChoices(panel));
    keys->addLayout(noteRow);
    row->addLayout(keys, 1);
}

void TForm1::BuildJournal() {
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    layout()->addWidget(StatusBar1);
    if (settings_.journal_file) {
        // From the thread whose write failed: shown on the window's.
        journal_ =
            OpenDeskJournal(*settings_.journal_file, settings_.clock, settings_.journal_busy_timeout,
                            [this](const std::string& message) {
                                calls_.Post([this, text = QString::fromStdString(message)] {
                                    StatusBar1->showMessage(QStringLiteral("交易记录不可用，交易照常进行：") + text);
                                });
                            });
    }
    JournalTab1 = new TJournalTab(journal_, settings_.clock, *PageControl1);
    ReconcileTab1 = new TReconcileTab(
        journal_, settings_.clock, *PageControl1, [this] { return CreateClient(); }, settings_.client.ca_file);
}

void TForm1::BuildCallWidgets() {
    for (const auto& [tab, button] : kCallTabs) {
        auto* page = Find<QWidget>(tab().name);
        QProgressBar* indicator =
            NewBusyIndicator(page, QStringLiteral("ProgressBar_%1busy").arg(QString::fromUtf8(tab().prefix)));
        static_cast<QVBoxLayout*>(page->layout())->insertWidget(1, indicator); // between the groups
        tab_calls_.push_back({Find<QPushButton>(button), indicator});
    }
    // The pay tab: under its button, 撤销 and the status line at its right.
    auto* payGroup = Find<QGroupBox>(PayTab().biz.ui.name);
    auto* line = new QWidget(payGroup);
    line->setObjectName(QStringLiteral("Panel_pay_wait"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    Button_abort = NewAbortButton(line, QStringLiteral("Button_abort"));
    Label_status = NewStatusLabel(line, QStringLiteral("Label_status"));
    row->addWidget(Button_abort);
    row->addWidget(Label_status, 1);
    static_cast<QGridLayout*>(payGroup->layout())->addWidget(line, 7, 4, 1, -1);
    // The QR tab: 撤销 under its button, and the code's state on the row of 顾客屏 under them, at
    // its left across the other columns, so that a long one stays on a line.
    auto* qrGroup = Find<QGroupBox>(PrecreateTab().biz.ui.name);
    auto* qrGrid = static_cast<QGridLayout*>(qrGroup->layout());
    Button_2vm_abort = NewAbortButton(qrGroup, QStringLiteral("Button_2vm_abort"));
    Label_2vm_status = NewStatusLabel(qrGroup, QStringLiteral("Label_2vm_status"));
    qrGrid->addWidget(Button_2vm_abort, 5, 4, Qt::AlignCenter);
    Label_2vm_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    qrGrid->addWidget(Label_2vm_status, 6, 0, 1, 4);
}

void TForm1::BindRoutines() {
    const std::pair<const char*, void (TForm1::*)(QObject*)> routines[] = {
        {"Button1", &TForm1::Button1Click},
        {"Button4", &TForm1::Button4Click},
        {"Button2", &TForm1::Button2Click},
        {"Button14", &TForm1::Button14Click},
        {"Button3", &TForm1::Button3Click},
        {"Button5", &TForm1::Button5Click},
        {"Button6", &TForm1::Button6Click},
        {"Button7", &TForm1::Button7Click},
        {"Button8", &TForm1::Button8Click},
        {"Button_abort", &TForm1::AbortPayClick},
        {"Button_2vm_abort", &TForm1::AbortQrClick},
        {"Button_2vm_customer", &TForm1::CustomerClick},
        {"Button_tk_left", &TForm1::RefundLeftClick},
        {"Button_receipt", &TForm1::ReceiptClick},
        {"Button_receipt_pdf", &TForm1::ReceiptPdfClick},
        {"Button_tk_receipt", &TForm1::ReceiptClick},
        {"Button_tk_receipt_pdf", &TForm1::ReceiptPdfClick},
    };
    for (const auto& [name, routine] : routines) {
        QPushButton* button = Find<QPushButton>(name);
        connect(button, &QPushButton::clicked, this,
                [this, button, routine = routine] { RunEventRoutine([&] { (this->*routine)(button); }); });
    }
    PaintBox1->OnPaint = [this](QPainter& canvas) { RunEventRoutine([&] { PaintBox1Paint(PaintBox1, canvas); }); };
}

void TForm1::ShowMessage(const QString& text) {
    if (message_hook_) {
        message_hook_(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
    box.exec();
}

bool TForm1::AskQuestion(const QString& text) {
    if (question_hook_)
        return question_hook_(text);
    return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void TForm1::RunEventRoutine(const std::function<void()>& routine) {
    try {
        routine();
    } catch (const std::exception& e) {
        ShowMessage(QString::fromStdString(FailureMessage(e))); // a library's text after our words
    } catch (...) {
        ShowMessage(QStringLiteral("未知错误"));
    }
}

void TForm1::showEvent(QShowEvent* event) {
    if (!event->spontaneous())
        RunEventRoutine([this] { FormShow(this); });
    QWidget::showEvent(event);
}

void TForm1::FormCreate(QObject*) {
    QRCodeBitmap = std::make_unique<QImage>();
}

void TForm1::FormShow(QObject*) {
    for (const char* name : kCurrencyLists)
        FillCurrencies(*Find<QComboBox>(name));
    FillProfileList(); // the file may have changed meanwhile
}

void TForm1::FormDestroy(QObject*) {
    QRCodeBitmap.reset();
}

QString TForm1::NewOrderNumber() const {
    return QString::fromStdString(FormatOrderNumber(settings_.clock()));
}

void TForm1::WriteTimestamp() {
    Edit_timestamp->setText(QString::fromStdString(FormatTimestamp(settings_.clock())));
}

std::unique_ptr<TAliPay> TForm1::CreateClient() {
    THeaderArgs header = ReadHeader(*this, HeaderTable());
    header.app_auth_token = ClientText(Find<QLineEdit>("Edit_app_auth_token")->text());
    // The copies of the private key's text are overwritten once the client has read the key.
    QString shown = Memo_PrivateKey->toPlainText();
    std::string privateKey = ClientText(shown);
    shown.fill(QChar(0));
    try {
        auto client = SignMode() == TSignMode::Certificate
                          ? std::make_unique<TAliPay>(header.app_id, privateKey, ReadCertificates(*this, HeaderTable()),
                                                      header.charset, header.sign_type, kVersion, settings_.client,
                                                      settings_.transport)
                          : std::make_unique<TAliPay>(
                                header.app_id, privateKey, ClientText(Memo_PublicKey->toPlainText()), header.charset,
                                header.sign_type, kVersion, settings_.client, settings_.transport);
        ClearSecret(privateKey);
        // The merchant of the token as it came from the profile or the environment; a token
        // typed in by hand is named by its fingerprint.
        const bool sameToken = header.app_auth_token == settings_.app_auth_token.toStdString();
        client->SetAppAuthToken(header.app_auth_token, sameToken ? settings_.auth_app_id.toStdString() : "");
        if (journal_)
            client->SetObserver(NewDeskRecorder(journal_, [this] { calls_.Post([this] { JournalTab1->Refresh(); }); }));
        return client;
    } catch (...) {
        ClearSecret(privateKey);
        throw;
    }
}

TForm1::TTabCall& TForm1::CallOf(const QPushButton* button) {
    for (TTabCall& call : tab_calls_)
        if (call.button == button)
            return call;
    throw std::logic_error("no exchange button " + button->objectName().toStdString());
}

void TForm1::BeginCall(TTabCall& call) {
    call.busy = true;
    call.button->setEnabled(false);
    call.indicator->show();
}

void TForm1::EndCall(TTabCall& call) {
    call.busy = false;
    call.button->setEnabled(true);
    call.indicator->hide();
}

bool TForm1::Busy() const {
    return std::any_of(tab_calls_.begin(), tab_calls_.end(), [](const TTabCall& call) { return call.busy; });
}

TTradeArgs TForm1::TabArgs(const TTab& tab) const {
    return ReadTabArgs(*this, tab, ClientText(Edit_timestamp->text()));
}

void TForm1::RunOperation(QPushButton* button, QPlainTextEdit* memo, const TTab& tab, std::function<void()> after_true,
                          std::function<void()> after_failure) {
    TTabCall& call = CallOf(button);
    if (call.busy)
        return;
    WriteTimestamp();
    std::shared_ptr<TAliPay> client = CreateClient();
    BeginCall(call);
    calls_.Start([this, &call, client, args = TabArgs(tab), memo, after_true = std::move(after_true),
                  after_failure = std::move(after_failure)] {
        bool answered = false;
        std::optional<QString> failure;
        try {
            answered = client->Run(args);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("未知错误");
        }
        const QString response = QString::fromStdString(client->PayResult().response);
        calls_.Post([=, this, &call] {
            EndCall(call);
            RunEventRoutine([&] {
                if (failure) {
                    memo->setPlainText(response);
                    if (after_failure)
                        after_failure(); // a failure here leaves the handler, and this message goes unshown
                    ShowMessage(*failure);
                    return;
                }
                if (!answered)
                    return; // blank answer: nothing shown, nothing refreshed
                memo->setPlainText(response);
                if (after_true)
                    after_true();
            });
        });
    });
}

void TForm1::Button2Click(QObject* Sender) {
    const auto list = [this, Sender] { Button14Click(Sender); };
    RunOperation(Button2, Memo_cx_out, QueryTab(), list, list);
}

void TForm1::Button3Click(QObject*) {
    if (CallOf(Button3).busy)
        return;
    CheckRefundFields();
    // The refund as it was sent, for what its answer tells of the trade.
    TReceipt refund{.out_trade_no = TrimText(Find<QLineEdit>("Edit_tk_out_trade_no")->text()),
                    .out_request_no = TrimText(Find<QLineEdit>("Edit_tk_out_request_no")->text()),
                    .amount = TrimText(Find<QLineEdit>("Edit_tk_refund_amount")->text())};
    RunOperation(Button3, Memo_tk_out, RefundTab(), [this, refund] { RefundAnswered(refund); });
}

void TForm1::Button5Click(QObject* Sender) {
    const auto list = [this, Sender] { Button6Click(Sender); };
    RunOperation(Button5, Memo_tkcx_out, RefundQueryTab(), list, list);
}

void TForm1::Button7Click(QObject*) {
    RunOperation(Button7, Memo_qx_out, CancelTab());
}

void TForm1::Button8Click(QObject*) {
    RunOperation(Button8, Memo_gb_out, CloseTab());
}

void TForm1::Button14Click(QObject*) {
    FillAnswerList(TradeQueryAnswer(), Memo_cx_out, ListView_cx, Button2);
}

void TForm1::Button6Click(QObject*) {
    FillAnswerList(RefundQueryAnswer(), Memo_tkcx_out, ListView_tkcx, Button5);
}

void TForm1::FillAnswerList(const TAnswerList& list, QPlainTextEdit* memo, QTableWidget* view,
                            QPushButton* query_button) {
    const QString text = memo->toPlainText();
    if (TrimText(text).isEmpty()) {
        ShowMessage(QString::fromUtf8(list.blank_message));
        query_button->setFocus();
        return;
    }
    const TAnswerRows answer = ReadAnswerRows(list, text); // not JSON: throws, the rows stay
    view->setRowCount(0);
    for (const auto& [label, value] : answer.rows) {
        const int row = view->rowCount();
        view->insertRow(row);
        view->setItem(row, 0, new QTableWidgetItem(label));
        view->setItem(row, 1, new QTableWidgetItem(value));
    }
    if (answer.failed)
        ShowMessage(QStringLiteral("添加支付信息失败！"));
}

bool TForm1::GenerateQRCode(const TJson& answer) {
    if (MemberAsText(answer, "code") != "10000")
        return false;
    *QRCodeBitmap = QrBitmap(EncodeQr(MemberAsText(answer, "qr_code")));
    PaintBox1->setFixedSize(3 * QRCodeBitmap->width(), 3 * QRCodeBitmap->height());
    PaintBox1->repaint();
    return true;
}

void TForm1::PaintBox1Paint(QObject*, QPainter& Canvas) {
    PaintQr(Canvas, PaintBox1->size(), QRCodeBitmap ? *QRCodeBitmap : QImage());
}

} // namespace f2fpay::desk
