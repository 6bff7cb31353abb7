// The main window of f2fpay-desk: the header with the common request parameters, seven
// operation tabs, the answer field lists of the two query tabs and the QR code view. Every
// exchange runs off the window's thread; the pay and QR tabs wait for the buyer with the
// client's flows and show how the wait goes.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QString>
#include <QWidget>

#include "AliPay.h"
#include "BackgroundCalls.h"
#include "Clock.h"
#include "HeaderValues.h"
#include "Receipt.h"
#include "RefundHelp.h"
#include "SaleOutcome.h"
#include "TabWait.h"
#include "WaitFlows.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTableWidget;
class QTabWidget;

namespace f2fpay::journal {
class TJournal;
}

namespace f2fpay::desk {

class TCustomerView;
class TJournalTab;
class TReconcileTab;
class TQrView;
struct TAnswerList;
struct TTab;

// What the window is started with.
struct TDeskSettings {
    TClientSettings client;                // gateway and trusted roots
    std::shared_ptr<ITransport> transport; // nullptr: HTTPS with `client`
    TClock clock = SystemClock();          // order numbers and request times
    QString app_id;                        // header texts at start
    QString private_key;
    QString public_key;
    QString app_cert; // certificate mode's texts at start
    QString gateway_cert;
    QString root_cert;
    QString app_auth_token; // acting for a merchant: its token, and its app id for the journal
    QString auth_app_id;
    TSignMode mode = TSignMode::PublicKey; // the header's mode at start
    QString profile;                       // not empty: the profile chosen once the window runs
    TWaitPolicy wait{};                    // how the pay and QR tabs wait for the buyer
    TSleep sleep{};                        // the waits' sleep; unset: real time, which 撤销 ends at once
    // The journal every exchange is recorded in; nullopt: none. From the environment:
    // F2FPAY_JOURNAL, or else the user's default journal.
    std::optional<std::string> journal_file{};
    std::chrono::milliseconds journal_busy_timeout{5000}; // how long a write waits for another writer

    // F2FPAY_GATEWAY and F2FPAY_CA_FILE choose the gateway; F2FPAY_APP_ID,
    // F2FPAY_PRIVATE_KEY, F2FPAY_PUBLIC_KEY, F2FPAY_APP_CERT, F2FPAY_GATEWAY_CERT and
    // F2FPAY_ROOT_CERT, when set, fill the header, in certificate mode when the three
    // certificates are set; F2FPAY_APP_AUTH_TOKEN and F2FPAY_AUTH_APP_ID the 授权令牌 field and
    // its merchant; F2FPAY_PROFILE chooses a profile.
    static TDeskSettings FromEnvironment();
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(TDeskSettings settings = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // Every message box of the window goes through here: a plain box with an OK button,
    // or the hook when one is set (tests record the messages instead).
    void ShowMessage(const QString& text);
    void SetMessageHook(std::function<void(const QString&)> hook) { message_hook_ = std::move(hook); }
    // Every yes-or-no question goes through here: a box with 是 and 否, or the hook when one is
    // set (tests answer instead).
    bool AskQuestion(const QString& text);
    void SetQuestionHook(std::function<bool(const QString&)> hook) { question_hook_ = std::move(hook); }
    // The file a receipt is saved in: a file dialog, or the hook when one is set; empty: none.
    QString ChooseReceiptFile(const QString& suggested);
    void SetReceiptFileHook(std::function<QString(const QString&)> hook) { receipt_file_hook_ = std::move(hook); }

    // Runs an event routine; a failure that escapes it goes to the default error report,
    // a message box with its message, and never into the window toolkit.
    void RunEventRoutine(const std::function<void()>& routine);

    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormDestroy(QObject* Sender);

    void Button1Click(QObject* Sender);  // barcode payment
    void Button4Click(QObject* Sender);  // QR precreate
    void Button2Click(QObject* Sender);  // trade query
    void Button14Click(QObject* Sender); // trade-query answer list
    void Button3Click(QObject* Sender);  // refund
    void Button5Click(QObject* Sender);  // refund query
    void Button6Click(QObject* Sender);  // refund-query answer list
    void Button7Click(QObject* Sender);  // cancel
    void Button8Click(QObject* Sender);  // close
    void PaintBox1Paint(QObject* Sender, QPainter& Canvas);
    void AbortPayClick(QObject* Sender);   // 撤销 of the pay tab's wait
    void AbortQrClick(QObject* Sender);    // 撤销 of the QR tab's wait
    void CustomerClick(QObject* Sender);   // the QR code on the buyer's screen
    void RefundLeftClick(QObject* Sender); // what the refund tab's trade has left to refund
    void ReceiptClick(QObject* Sender);    // 打印小票 of the pay or refund tab
    void ReceiptPdfClick(QObject* Sender); // the same receipt into a PDF file

    // Whether an exchange of some tab runs now (its button is disabled meanwhile). The QR
    // tab's wait for the buyer is not one: a new click may start a new order.
    bool Busy() const;

protected:
    void showEvent(QShowEvent* event) override;

    // Draws the QR code of a precreate answer node into QRCodeBitmap and sizes the view; false
    // when the answer's code is not "10000". Throws when the code is too long for a QR code.
    bool GenerateQRCode(const TJson& answer);

    std::unique_ptr<QImage> QRCodeBitmap; // the last QR code drawn, one pixel per module

private:
    // One tab's exchange button and the indicator that shows its call runs.
    struct TTabCall {
        QPushButton* button = nullptr;
        QProgressBar* indicator = nullptr;
        bool busy = false;
    };
    void BuildHeader();
    // The header's certificate group, signing mode and profile (HeaderChoices.cpp).
    QGroupBox* BuildCertificateGroup(QWidget* panel);
    QWidget* BuildChoices(QWidget* panel);
    // The 授权令牌 field, at the right of the tabs' bar.
    void BuildTokenField();
    TSignMode SignMode() const;
    void SetSignMode(TSignMode mode);
    THeaderValues StartValues() const;
    // Fills the header and the gateway; throws, changing nothing, when a list has no such item.
    void ShowHeaderValues(const THeaderValues& values);
    void FillProfileList();
    // Fills the header from the profile of that name (empty: as the window started); on failure
    // the list goes back to the profile chosen before.
    void ChooseProfile(const QString& name);
    // The tab 交易记录 and the status bar, where a journal that fails is reported once.
    void BuildJournal();
    void BuildCallWidgets();
    // The pay and QR tabs' waits, whose steps and ends the tabs show.
    void BuildWaits();
    // The counter's widgets: the pay tab's outcome and receipt, the QR tab's buyer screen, the
    // refund tab's amount left and receipt (Counter.cpp).
    void BuildCounter();
    // The sale's fields checked before anything is sent; throws with the field named.
    void CheckPayFields() const;
    void CheckQrFields() const;
    void CheckRefundFields();
    // The outcome box while a sale runs: its amount and order number.
    void BeginSale(const std::string& out_trade_no, const std::string& amount);
    void EndSale(const TFlowResult& result, bool waited);
    // The outcome box with the last sale that ended (empty before the first).
    void ShowLastSale();
    void ShowRefundLeft();
    // A refund answered: what is left of the trade, and the refund's receipt.
    void RefundAnswered(TReceipt refund);
    const TReceipt* ReceiptOf(QObject* Sender) const;
    void BindRoutines();
    template <class Control> Control* Find(const char* name) const {
        return findChild<Control*>(QString::fromUtf8(name));
    }

    QString NewOrderNumber() const;
    TTradeArgs TabArgs(const TTab& tab) const;
    void WriteTimestamp();
    std::unique_ptr<TAliPay> CreateClient();
    TTabCall& CallOf(const QPushButton* button);
    void BeginCall(TTabCall& call);
    void EndCall(TTabCall& call);
    // Runs one operation of a tab off the window's thread; back on it, shows the answer, runs
    // the follow-ups and reports a failure in a message box. Nothing while the tab's call runs.
    void RunOperation(QPushButton* button, QPlainTextEdit* memo, const TTab& tab, std::function<void()> after_true = {},
                      std::function<void()> after_failure = {});
    void ShowPayStep(const TWaitStep& shown);
    void ShowPayEnd(const TWaitEnd& end);
    // Ends the QR tab's wait, if one runs: the flow cancels its order, and what it still
    // reports is not shown.
    void EndQrWait();
    void ShowQrStep(const TWaitStep& shown);
    void ShowQrEnd(const TWaitEnd& end);
    void FillAnswerList(const TAnswerList& list, QPlainTextEdit* memo, QTableWidget* view, QPushButton* query_button);

    TDeskSettings settings_;
    std::function<void(const QString&)> message_hook_;
    std::function<bool(const QString&)> question_hook_;
    std::function<QString(const QString&)> receipt_file_hook_;
    TBackgroundCalls calls_{*this};
    std::vector<TTabCall> tab_calls_;
    TTabWait* pay_wait_ = nullptr;   // the pay tab's wait for the buyer
    TTabWait* qr_wait_ = nullptr;    // the QR tab's
    std::string sale_amount_;        // the amount of the sale that runs
    std::optional<TSale> last_sale_; // the sale that ended last
    std::optional<TReceipt> pay_receipt_;
    std::optional<TReceipt> refund_receipt_;
    TRefundBook refunds_;
    QString shop_name_; // the profile's shop-name, on receipts
    TCustomerView* customer_ = nullptr;
    // When the QR code shown stops being payable, as its flow counts it; nullopt: not known.
    std::optional<std::chrono::system_clock::time_point> qr_expires_{};
    THeaderValues start_; // the header as the window started
    QString profile_;     // the profile that fills the header; empty: none
    // The journal the window records in; nullptr: none.
    std::shared_ptr<journal::TJournal> journal_;

    QTabWidget* PageControl1 = nullptr;
    QLineEdit* Edit_timestamp = nullptr;
    QLineEdit* Edit_out_trade_no = nullptr;
    QLineEdit* Edit_2vm_out_trade_no = nullptr;
    QPlainTextEdit* Memo_PrivateKey = nullptr;
    QPlainTextEdit* Memo_PublicKey = nullptr;
    QGroupBox* GroupBox_public = nullptr;
    QGroupBox* GroupBox_certs = nullptr;
    QLabel* Label_note = nullptr;
    QComboBox* ComboBox_profile = nullptr;
    QComboBox* ComboBox_sign_mode = nullptr;
    QPlainTextEdit* Memo_out = nullptr;
    QPlainTextEdit* Memo_2vm_out = nullptr;
    QPlainTextEdit* Memo_cx_out = nullptr;
    QPlainTextEdit* Memo_tk_out = nullptr;
    QPlainTextEdit* Memo_tkcx_out = nullptr;
    QPlainTextEdit* Memo_qx_out = nullptr;
    QPlainTextEdit* Memo_gb_out = nullptr;
    QTableWidget* ListView_cx = nullptr;
    QTableWidget* ListView_tkcx = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button7 = nullptr;
    QPushButton* Button8 = nullptr;
    QLabel* Label_status = nullptr;
    QPushButton* Button_abort = nullptr;
    QLabel* Label_2vm_status = nullptr;
    QPushButton* Button_2vm_abort = nullptr;
    TQrView* PaintBox1 = nullptr;
    QLabel* Label_outcome = nullptr;       // the last sale's outcome, big and coloured
    QLabel* Label_outcome_order = nullptr; // its order and trade numbers
    QPushButton* Button_receipt = nullptr;
    QPushButton* Button_receipt_pdf = nullptr;
    QPushButton* Button_2vm_customer = nullptr;
    QLabel* Label_tk_left = nullptr;
    QPushButton* Button_tk_receipt = nullptr;
    QPushButton* Button_tk_receipt_pdf = nullptr;
    TJournalTab* JournalTab1 = nullptr;
    TReconcileTab* ReconcileTab1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
};

} // namespace f2fpay::desk
