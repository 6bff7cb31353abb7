// The window at the counter: the pay tab's outcome of each sale and its receipt, the QR code on
// the buyer's screen, and the refund tab's amount left and made-up request number.
#include <stdexcept>

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "AnswerReader.h"
#include "CustomerView.h"
#include "FieldTables.h"
#include "FormBuilder.h"
#include "LocalChecks.h"
#include "Money.h"
#include "Unit1.h"

namespace f2fpay::desk {
namespace {

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setEnabled(false);
    return button;
}

// The output row of a tab page, beside its memo's group.
QHBoxLayout* OutputRow(QWidget& page) {
    auto* layout = static_cast<QVBoxLayout*>(page.layout());
    return static_cast<QHBoxLayout*>(layout->itemAt(layout->count() - 1)->layout());
}

QString FieldCaption(const TTab& tab, const char* param) {
    return QString::fromStdString(OperationOf(tab.operation).FindParam(param)->Label());
}

// One of the client's local checks (CheckAmount, CheckOrderNumber, CheckAuthCode).
using TLocalCheck = std::optional<std::string> (*)(std::string_view field, std::string_view value);

// The client's check of what the cashier typed in a tab's field, refused with the field named by
// the window's caption. An empty field is left to the check of required parameters.
void Check(const QWidget& root, const TTab& tab, const char* param, TLocalCheck check) {
    const auto* edit =
        root.findChild<QLineEdit*>(QStringLiteral("Edit_") + QString::fromUtf8(tab.prefix) + QString::fromUtf8(param));
    const std::string text = ClientText(edit->text());
    if (text.empty())
        return;
    if (const auto refusal = check(FieldCaption(tab, param).toStdString(), text))
        throw std::runtime_error(*refusal);
}

QDateTime LocalTime(std::chrono::system_clock::time_point when) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
}

// The answer node of an answer text, or null when it is no JSON object.
TJson AnswerNode(const QString& text, const char* node) {
    const TJson answer = TJson::parse(text.toStdString(), nullptr, false);
    if (answer.is_object() && answer.contains(node))
        return answer[node];
    return nullptr;
}

// A group at the right of a tab's answer, its widgets one under the other.
std::pair<QGroupBox*, QVBoxLayout*> NewSideGroup(QWidget& page, const char* name, const QString& caption) {
    auto* group = new QGroupBox(caption, &page);
    group->setObjectName(QString::fromUtf8(name));
    group->setFixedWidth(300);
    auto* box = new QVBoxLayout(group);
    box->setContentsMargins(6, 2, 6, 4);
    box->setSpacing(2);
    OutputRow(page)->addWidget(group);
    return {group, box};
}

QLabel* NewSideLabel(QWidget& group, const char* name) {
    auto* label = new QLabel(&group);
    label->setObjectName(QString::fromUtf8(name));
    label->setWordWrap(true);
    return label;
}

// 打印小票 and 存为PDF at the foot of a side group; name: the first's ("Button_receipt"), the
// second's adds "_pdf".
std::pair<QPushButton*, QPushButton*> AddReceiptButtons(QWidget& group, QVBoxLayout& box, const char* name) {
    auto* print = NewButton(&group, name, QStringLiteral("打印小票"));
    auto* pdf = NewButton(&group, (std::string(name) + "_pdf").c_str(), QStringLiteral("存为PDF"));
    auto* row = new QHBoxLayout;
    row->addWidget(print);
    row->addWidget(pdf);
    box.addStretch(1);
    box.addLayout(row);
    return {print, pdf};
}

} // namespace

void TForm1::BuildCounter() {
    // The pay tab: the outcome beside the answer, and the receipt under it.
    auto* payPage = Find<QWidget>(PayTab().name);
    auto [outcome, box] = NewSideGroup(*payPage, "GroupBox_outcome", QStringLiteral("收款结果"));
    Label_outcome = NewSideLabel(*outcome, "Label_outcome");
    QFont big = Label_outcome->font();
    big.setPixelSize(22);
    big.setBold(true);
    Label_outcome->setFont(big);
    Label_outcome_order = NewSideLabel(*outcome, "Label_outcome_order");
    Label_outcome_order->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addWidget(Label_outcome);
    box->addWidget(Label_outcome_order);
    std::tie(Button_receipt, Button_receipt_pdf) = AddReceiptButtons(*outcome, *box, "Button_receipt");
    // A barcode scanner types the code and presses Enter: that starts the payment, once.
    connect(Find<QLineEdit>("Edit_auth_code"), &QLineEdit::returnPressed, this,
            [this] { RunEventRoutine([this] { Button1Click(Find<QLineEdit>("Edit_auth_code")); }); });

    // The QR tab: the code on the buyer's screen, while it can be scanned.
    auto* qrGroup = Find<QGroupBox>(PrecreateTab().biz.ui.name);
    Button_2vm_customer = NewButton(qrGroup, "Button_2vm_customer", QStringLiteral("顾客屏"));
    static_cast<QGridLayout*>(qrGroup->layout())->addWidget(Button_2vm_customer, 6, 4, Qt::AlignCenter);
    customer_ = new TCustomerView(settings_.clock, this);

    // The refund tab: what the trade has left to refund, and the receipt.
    auto* refundPage = Find<QWidget>(RefundTab().name);
    auto [refund, refundBox] = NewSideGroup(*refundPage, "GroupBox_tk_left", QStringLiteral("可退金额"));
    Label_tk_left = NewSideLabel(*refund, "Label_tk_left");
    auto* left = NewButton(refund, "Button_tk_left", QStringLiteral("查询可退金额"));
    left->setEnabled(true);
    refundBox->addWidget(Label_tk_left);
    refundBox->addWidget(left);
    std::tie(Button_tk_receipt, Button_tk_receipt_pdf) = AddReceiptButtons(*refund, *refundBox, "Button_tk_receipt");
}

void TForm1::CheckPayFields() const {
    Check(*this, PayTab(), "auth_code", CheckAuthCode);
    Check(*this, PayTab(), "total_amount", CheckAmount);
    Check(*this, PayTab(), "discountable_amount", CheckAmount);
}

void TForm1::CheckQrFields() const {
    Check(*this, PrecreateTab(), "total_amount", CheckAmount);
    Check(*this, PrecreateTab(), "discountable_amount", CheckAmount);
}

void TForm1::BeginSale(const std::string& out_trade_no, const std::string& amount) {
    // The box shows the sale being taken, not the one before, whose receipt is no longer offered.
    QPalette palette = Label_outcome->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Active, QPalette::Text));
    Label_outcome->setPalette(palette);
    Label_outcome->setText(QStringLiteral("收款中 ¥") + QString::fromStdString(amount));
    Label_outcome_order->setText(QStringLiteral("商户订单号 ") + QString::fromStdString(out_trade_no));
    Button_receipt->setEnabled(false);
    Button_receipt_pdf->setEnabled(false);
}

void TForm1::ShowLastSale() {
    if (!last_sale_) {
        Label_outcome->clear();
        Label_outcome_order->clear();
        return;
    }
    ShowSaleOutcome(*Label_outcome, *last_sale_);
    QString numbers = QStringLiteral("商户订单号 ") + QString::fromStdString(last_sale_->out_trade_no);
    if (!last_sale_->trade_no.empty())
        numbers += QStringLiteral("\n支付宝交易号 ") + QString::fromStdString(last_sale_->trade_no);
    Label_outcome_order->setText(numbers);
    Button_receipt->setEnabled(true);
    Button_receipt_pdf->setEnabled(true);
}

void TForm1::EndSale(const TFlowResult& result, bool waited) {
    TSale sale{.outcome = result.outcome,
               .out_trade_no = result.out_trade_no,
               .trade_no = result.trade_no,
               .amount = sale_amount_,
               .ended = settings_.clock(),
               .text = SaleOutcomeText(result, waited, sale_amount_)};
    pay_receipt_ = TReceipt{.shop = shop_name_,
                            .kind = QStringLiteral("收款"),
                            .when = LocalTime(sale.ended),
                            .out_trade_no = QString::fromStdString(sale.out_trade_no),
                            .trade_no = QString::fromStdString(sale.trade_no),
                            .amount = QString::fromStdString(sale.amount),
                            .outcome = sale.text};
    last_sale_ = std::move(sale);
    ShowLastSale();
    // Ready for the next sale: its code and amount are typed anew, its order number made then.
    Find<QLineEdit>("Edit_auth_code")->clear();
    Find<QLineEdit>("Edit_total_amount")->clear();
    Find<QLineEdit>("Edit_auth_code")->setFocus();
}

void TForm1::CustomerClick(QObject*) {
    if (!qr_wait_->Running() || QRCodeBitmap->isNull())
        return;
    customer_->Open(*QRCodeBitmap, TrimText(Find<QLineEdit>("Edit_2vm_total_amount")->text()), qr_expires_);
}

void TForm1::CheckRefundFields() {
    const TTab& tab = RefundTab();
    const std::string trade = ClientText(Find<QLineEdit>("Edit_tk_out_trade_no")->text());
    const std::string amount = ClientText(Find<QLineEdit>("Edit_tk_refund_amount")->text());
    auto* request = Find<QLineEdit>("Edit_tk_out_request_no");
    Check(*this, tab, "out_trade_no", CheckOrderNumber);
    Check(*this, tab, "refund_amount", CheckAmount);
    Check(*this, tab, "out_request_no", CheckOrderNumber);
    const auto cents = ParseAmount(amount);
    if (const auto left = refunds_.Left(trade); left && cents && *cents > *left)
        throw std::runtime_error((FieldCaption(tab, "refund_amount") +
                                  QStringLiteral(" ¥%1 超过可退金额 ¥%2")
                                      .arg(QString::fromStdString(amount), QString::fromStdString(FormatAmount(*left))))
                                     .toStdString());
    if (!trade.empty() && cents) // shown, and kept while the same refund is tried again
        request->setText(QString::fromStdString(
            refunds_.RequestNumber(ClientText(request->text()), trade, amount, settings_.clock())));
}

void TForm1::RefundAnswered(TReceipt refund) {
    const TJson node = AnswerNode(Memo_tk_out->toPlainText(), "alipay_trade_refund_response");
    if (node.is_null() || MemberAsText(node, "code") != "10000")
        return;
    const std::string trade = refund.out_trade_no.toStdString();
    if (const auto refunded = ParseAmount(MemberAsText(node, "refund_fee")))
        refunds_.Refunded(trade, *refunded);
    if (ClientText(Find<QLineEdit>("Edit_tk_out_trade_no")->text()) == trade)
        ShowRefundLeft();
    refund.shop = shop_name_;
    refund.kind = QStringLiteral("退款");
    refund.when = LocalTime(settings_.clock());
    refund.trade_no = QString::fromStdString(MemberAsText(node, "trade_no"));
    refund.outcome = QStringLiteral("退款成功 ¥") + refund.amount;
    refund_receipt_ = std::move(refund);
    Button_tk_receipt->setEnabled(true);
    Button_tk_receipt_pdf->setEnabled(true);
}

void TForm1::ShowRefundLeft() {
    const std::string trade = ClientText(Find<QLineEdit>("Edit_tk_out_trade_no")->text());
    const auto left = refunds_.Left(trade);
    if (!left) {
        Label_tk_left->setText(
            QStringLiteral("已退 ¥%1").arg(QString::fromStdString(FormatAmount(refunds_.RefundedOf(trade)))));
        return;
    }
    Label_tk_left->setText(QStringLiteral("可退 ¥%1（已退 ¥%2）")
                               .arg(QString::fromStdString(FormatAmount(*left)),
                                    QString::fromStdString(FormatAmount(refunds_.RefundedOf(trade)))));
}

void TForm1::RefundLeftClick(QObject*) {
    const std::string trade = ClientText(Find<QLineEdit>("Edit_tk_out_trade_no")->text());
    const std::string trade_no = ClientText(Find<QLineEdit>("Edit_tk_trade_no")->text());
    if (trade.empty()) {
        ShowMessage(FieldCaption(RefundTab(), "out_trade_no") + QStringLiteral("为空"));
        return;
    }
    WriteTimestamp();
    std::shared_ptr<TAliPay> client = CreateClient();
    auto* button = Find<QPushButton>("Button_tk_left");
    button->setEnabled(false);
    Label_tk_left->setText(QStringLiteral("正在查询…"));
    calls_.Start([this, client, button, trade, trade_no, timestamp = ClientText(Edit_timestamp->text())] {
        std::optional<QString> failure;
        TJson node;
        try {
            client->query(timestamp, trade, trade_no);
            node = client->LastAnswer();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        calls_.Post([=, this] {
            button->setEnabled(true);
            RunEventRoutine([&] {
                if (failure) {
                    Label_tk_left->clear();
                    ShowMessage(*failure);
                    return;
                }
                const auto total = ParseAmount(MemberAsText(node, "total_amount"));
                if (MemberAsText(node, "code") != "10000" || !total) {
                    Label_tk_left->setText(QStringLiteral("查不到这笔交易：") +
                                           QString::fromStdString(MemberAsText(node, "sub_msg")));
                    return;
                }
                refunds_.Queried(trade, *total);
                ShowRefundLeft();
            });
        });
    });
}

const TReceipt* TForm1::ReceiptOf(QObject* Sender) const {
    const bool refund = Sender == Button_tk_receipt || Sender == Button_tk_receipt_pdf;
    const auto& receipt = refund ? refund_receipt_ : pay_receipt_;
    return receipt ? &*receipt : nullptr;
}

void TForm1::ReceiptClick(QObject* Sender) {
    if (const TReceipt* receipt = ReceiptOf(Sender))
        PrintReceipt(*receipt, this);
}

QString TForm1::ChooseReceiptFile(const QString& suggested) {
    if (receipt_file_hook_)
        return receipt_file_hook_(suggested);
    return QFileDialog::getSaveFileName(this, QStringLiteral("存为PDF"), QDir::home().filePath(suggested),
                                        QStringLiteral("PDF (*.pdf)"), nullptr, QFileDialog::DontUseNativeDialog);
}

void TForm1::ReceiptPdfClick(QObject* Sender) {
    const TReceipt* receipt = ReceiptOf(Sender);
    if (!receipt)
        return;
    const QString number = receipt->out_request_no.isEmpty() ? receipt->out_trade_no : receipt->out_request_no;
    const QString file = ChooseReceiptFile(QStringLiteral("小票-%1.pdf").arg(number));
    if (file.isEmpty())
        return;
    if (!SaveReceiptPdf(*receipt, file))
        ShowMessage(QStringLiteral("小票无法写入 ") + file);
}

} // namespace f2fpay::desk
