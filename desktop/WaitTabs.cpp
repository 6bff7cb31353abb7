// The pay and QR tabs while they wait for the buyer: each tab's button starts its wait, the
// wait's steps and end are shown under the button and beside the answer, and 撤销 ends it.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "CustomerView.h"
#include "FieldTables.h"
#include "FormBuilder.h"
#include "QrView.h"
#include "Unit1.h"
#include "WaitTexts.h"

namespace f2fpay::desk {
namespace {

// 撤销 of a wait that runs: the flow cancels, and the tab says so until it has.
void AbortWait(TTabWait& wait, QPushButton& abort, QLabel& status) {
    if (!wait.Running())
        return;
    abort.setEnabled(false);
    status.setText(CancellingText());
    wait.Abort();
}

} // namespace

void TForm1::BuildWaits() {
    pay_wait_ = new TTabWait(calls_, settings_.wait, settings_.clock, settings_.sleep, this);
    qr_wait_ = new TTabWait(calls_, settings_.wait, settings_.clock, settings_.sleep, this);
    connect(pay_wait_, &TTabWait::Stepped, this,
            [this](const TWaitStep& step) { RunEventRoutine([&] { ShowPayStep(step); }); });
    connect(pay_wait_, &TTabWait::Ended, this,
            [this](const TWaitEnd& end) { RunEventRoutine([&] { ShowPayEnd(end); }); });
    connect(qr_wait_, &TTabWait::Stepped, this,
            [this](const TWaitStep& step) { RunEventRoutine([&] { ShowQrStep(step); }); });
    connect(qr_wait_, &TTabWait::Ended, this,
            [this](const TWaitEnd& end) { RunEventRoutine([&] { ShowQrEnd(end); }); });
}

void TForm1::Button1Click(QObject*) {
    TTabCall& call = CallOf(Button1);
    if (call.busy)
        return;
    CheckPayFields();
    const std::string amount = ClientText(Find<QLineEdit>("Edit_total_amount")->text());
    if (const auto question = RepeatQuestion(last_sale_, amount, settings_.clock());
        question && !AskQuestion(*question))
        return;
    // A new sale: its own order number, made now and kept with its outcome once it ends.
    Edit_out_trade_no->setText(NewOrderNumber());
    WriteTimestamp();
    Label_status->clear();
    auto client = CreateClient();
    sale_amount_ = amount;
    BeginSale(ClientText(Edit_out_trade_no->text()), amount);
    BeginCall(call);
    pay_wait_->Start(std::move(client),
                     [args = std::get<TPayArgs>(TabArgs(PayTab()))](TPaymentFlow& flow) { return flow.Pay(args); });
}

void TForm1::ShowPayStep(const TWaitStep& shown) {
    const TFlowStep& step = shown.step;
    if (shown.answered)
        Memo_out->setPlainText(QString::fromStdString(shown.response));
    const bool cancelling = pay_wait_->Waited() && !Button_abort->isEnabled();
    switch (step.kind) {
    case TFlowStepKind::WaitingForBuyer:
    case TFlowStepKind::OutcomeUnknown:
        Button_abort->setEnabled(true);
        Button_abort->show();
        Label_status->setText(PayWaitText(pay_wait_->OutcomeUnknown(), step.elapsed));
        break;
    case TFlowStepKind::Waiting:
    case TFlowStepKind::Queried:
    case TFlowStepKind::QueryFailed:
        if (!cancelling)
            Label_status->setText(PayWaitText(pay_wait_->OutcomeUnknown(), step.elapsed));
        break;
    case TFlowStepKind::Cancelling:
        Button_abort->setEnabled(false);
        Label_status->setText(CancellingText());
        break;
    default:
        break;
    }
}

void TForm1::ShowPayEnd(const TWaitEnd& end) {
    EndCall(CallOf(Button1));
    Button_abort->hide();
    if (end.failed) { // nothing was sent: as any operation's failure, the fields stay for a fix
        ShowLastSale();
        Memo_out->setPlainText(QString::fromStdString(end.response));
        ShowMessage(QString::fromStdString(end.message));
        return;
    }
    const TFlowResult& result = end.result;
    Memo_out->setPlainText(QString::fromStdString(result.last_answer));
    if (pay_wait_->Waited())
        Label_status->setText(PayOutcomeText(result));
    EndSale(result, pay_wait_->Waited());
}

void TForm1::AbortPayClick(QObject*) {
    AbortWait(*pay_wait_, *Button_abort, *Label_status);
}

void TForm1::EndQrWait() {
    qr_wait_->Drop();
    customer_->hide();
    Label_2vm_status->clear();
    Button_2vm_abort->hide();
}

void TForm1::Button4Click(QObject*) {
    TTabCall& call = CallOf(Button4);
    if (call.busy)
        return;
    CheckQrFields();
    EndQrWait();
    PaintBox1->hide();
    Edit_2vm_out_trade_no->setText(NewOrderNumber());
    WriteTimestamp();
    auto client = CreateClient();
    BeginCall(call);
    qr_wait_->Start(std::move(client), [args = std::get<TPrecreateArgs>(TabArgs(PrecreateTab()))](TPaymentFlow& flow) {
        return flow.Precreate(args);
    });
}

void TForm1::ShowQrStep(const TWaitStep& shown) {
    const TFlowStep& step = shown.step;
    switch (step.kind) {
    case TFlowStepKind::QrReady: {
        Memo_2vm_out->setPlainText(QString::fromStdString(shown.response));
        EndCall(CallOf(Button4)); // from here a click starts a new order
        bool drawn = false;
        try {
            drawn = GenerateQRCode(shown.node);
        } catch (...) {
            qr_wait_->Abort(); // no buyer can scan it: give the order up
            throw;
        }
        if (!drawn) {
            qr_wait_->Abort();
            return;
        }
        PaintBox1->show();
        qr_expires_ = step.payable_until; // the flow's: the code's life and its margin
        Button_2vm_abort->setEnabled(true);
        Button_2vm_abort->show();
        Button_2vm_customer->setEnabled(true);
        break;
    }
    case TFlowStepKind::OutcomeUnknown:
        Memo_2vm_out->setPlainText(QString::fromStdString(shown.response));
        break;
    case TFlowStepKind::Cancelling:
        Button_2vm_abort->setEnabled(false);
        break;
    default:
        break;
    }
    if (const QString state = QrStateText(step); !state.isEmpty())
        Label_2vm_status->setText(state);
}

void TForm1::ShowQrEnd(const TWaitEnd& end) {
    EndCall(CallOf(Button4));
    Button_2vm_abort->hide();
    Button_2vm_customer->setEnabled(false);
    customer_->hide(); // the order has ended: nothing is left for the buyer to scan
    if (end.failed) {  // nothing was sent: as any operation's failure
        Memo_2vm_out->setPlainText(QString::fromStdString(end.response));
        ShowMessage(QString::fromStdString(end.message));
        return;
    }
    const TFlowResult& result = end.result;
    if (result.qr_code.empty() && !qr_wait_->OutcomeUnknown()) { // refused: no order to wait for
        Memo_2vm_out->setPlainText(QString::fromStdString(result.last_answer));
        ShowMessage(QString::fromStdString(result.reason));
        return;
    }
    Label_2vm_status->setText(QrOutcomeText(result));
    if (result.qr_code.empty()) // the precreate's outcome was not known; the flow cancelled the order
        ShowMessage(QString::fromStdString(qr_wait_->UnknownMessage()));
}

void TForm1::AbortQrClick(QObject*) {
    AbortWait(*qr_wait_, *Button_2vm_abort, *Label_2vm_status);
}

} // namespace f2fpay::desk
