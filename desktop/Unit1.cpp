#include "Unit1.h"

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
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "AnswerLists.h"
#include "FieldTables.h"
#include "FormBuilder.h"
#include "QrMatrix.h"
#include "QrView.h"
#include "Secrets.h"

namespace f2fpay::desk {
namespace {

constexpr const char* kTitle = "f2fpay 当面付";
constexpr const char* kVersion = "1.0";

// The busy cursor while an exchange runs; it blocks the window's thread.
class TBusyCursor {
public:
    TBusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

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
    return settings;
}

template <class Control> Control* TForm1::Find(const char* name) const {
    return findChild<Control*>(QString::fromUtf8(name));
}

TForm1::TForm1(TDeskSettings settings, QWidget* parent) : QWidget(parent), settings_(std::move(settings)) {
    setObjectName(QStringLiteral("Form1"));
    QString title = QString::fromUtf8(kTitle);
    if (settings_.client.gateway_url != kProductionGateway)
        title += QStringLiteral(" — ") + QString::fromStdString(settings_.client.gateway_url);
    setWindowTitle(title);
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
    layout->addWidget(PageControl1, 1);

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
    Button2 = Find<QPushButton>("Button2");
    Button5 = Find<QPushButton>("Button5");
    PaintBox1 = Find<TQrView>("PaintBox1");

    Find<QLineEdit>("Edit_app_id")->setText(settings_.app_id);
    Memo_PrivateKey->setPlainText(settings_.private_key);
    Memo_PublicKey->setPlainText(settings_.public_key);
    BindRoutines();
    resize(958, 661);
    FormCreate(this);
}

TForm1::~TForm1() {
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

    auto* keys = new QVBoxLayout;
    keys->setSpacing(3);
    auto* groups = new QHBoxLayout;
    groups->setSpacing(16);
    groups->addWidget(privateGroup, 1);
    groups->addWidget(publicGroup, 1);
    keys->addLayout(groups, 1);
    auto* note = new QLabel(QString::fromUtf8(header.note), panel);
    note->setObjectName(QStringLiteral("Label_note"));
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    note->setPalette(palette);
    keys->addWidget(note);
    row->addLayout(keys, 1);
}

void TForm1::BindRoutines() {
    const std::pair<const char*, void (TForm1::*)(QObject*)> routines[] = {
        {"Button1", &TForm1::Button1Click},   {"Button4", &TForm1::Button4Click}, {"Button2", &TForm1::Button2Click},
        {"Button14", &TForm1::Button14Click}, {"Button3", &TForm1::Button3Click}, {"Button5", &TForm1::Button5Click},
        {"Button6", &TForm1::Button6Click},   {"Button7", &TForm1::Button7Click}, {"Button8", &TForm1::Button8Click},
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

void TForm1::RunEventRoutine(const std::function<void()>& routine) {
    try {
        routine();
    } catch (const std::exception& e) {
        ShowMessage(QString::fromUtf8(e.what()));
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
    const THeaderArgs header = ReadHeader(*this, HeaderTable());
    // The copies of the private key's text are overwritten once the client has read the key.
    QString shown = Memo_PrivateKey->toPlainText();
    std::string privateKey = ClientText(shown);
    shown.fill(QChar(0));
    try {
        auto client = std::make_unique<TAliPay>(header.app_id, privateKey, ClientText(Memo_PublicKey->toPlainText()),
                                                header.charset, header.sign_type, kVersion, settings_.client,
                                                settings_.transport);
        ClearSecret(privateKey);
        return client;
    } catch (...) {
        ClearSecret(privateKey);
        throw;
    }
}

void TForm1::RunOperation(TAliPay& client, QPlainTextEdit* memo, const std::function<bool()>& call,
                          const std::function<void()>& after_true, const std::function<void()>& after_failure) {
    try {
        bool answered = false;
        {
            TBusyCursor busy;
            answered = call();
        }
        if (!answered)
            return; // blank answer: nothing shown, nothing refreshed
        memo->setPlainText(QString::fromStdString(client.PayResult().response));
        if (after_true)
            after_true();
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        memo->setPlainText(QString::fromStdString(client.PayResult().response));
        if (after_failure)
            after_failure(); // a failure here leaves the handler, and this message goes unshown
        ShowMessage(message);
    }
}

TTradeArgs TForm1::TabArgs(const TTab& tab) const {
    return ReadTabArgs(*this, tab, ClientText(Edit_timestamp->text()));
}

void TForm1::Button1Click(QObject*) {
    Edit_out_trade_no->setText(NewOrderNumber());
    WriteTimestamp();
    auto client = CreateClient();
    RunOperation(*client, Memo_out, [&] { return client->Run(TabArgs(PayTab())); });
}

void TForm1::Button4Click(QObject*) {
    PaintBox1->hide();
    Edit_2vm_out_trade_no->setText(NewOrderNumber());
    WriteTimestamp();
    auto client = CreateClient();
    RunOperation(
        *client, Memo_2vm_out, [&] { return client->Run(TabArgs(PrecreateTab())); },
        [&] {
            if (GenerateQRCode(client->LastAnswer()))
                PaintBox1->show();
        });
}

void TForm1::Button2Click(QObject* Sender) {
    WriteTimestamp();
    auto client = CreateClient();
    const auto list = [&] { Button14Click(Sender); };
    RunOperation(
        *client, Memo_cx_out, [&] { return client->Run(TabArgs(QueryTab())); }, list, list);
}

void TForm1::Button3Click(QObject*) {
    WriteTimestamp();
    auto client = CreateClient();
    RunOperation(*client, Memo_tk_out, [&] { return client->Run(TabArgs(RefundTab())); });
}

void TForm1::Button5Click(QObject* Sender) {
    WriteTimestamp();
    auto client = CreateClient();
    const auto list = [&] { Button6Click(Sender); };
    RunOperation(
        *client, Memo_tkcx_out, [&] { return client->Run(TabArgs(RefundQueryTab())); }, list, list);
}

void TForm1::Button7Click(QObject*) {
    WriteTimestamp();
    auto client = CreateClient();
    RunOperation(*client, Memo_qx_out, [&] { return client->Run(TabArgs(CancelTab())); });
}

void TForm1::Button8Click(QObject*) {
    WriteTimestamp();
    auto client = CreateClient();
    RunOperation(*client, Memo_gb_out, [&] { return client->Run(TabArgs(CloseTab())); });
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

bool TForm1::GenerateQRCode(const Json& answer) {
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
