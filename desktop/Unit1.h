// The main window of f2fpay-desk: the header with the common request parameters, seven
// operation tabs, the answer field lists of the two query tabs and the QR code view.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include <QImage>
#include <QString>
#include <QWidget>

#include "AliPay.h"
#include "Clock.h"

class QLineEdit;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;

namespace f2fpay::desk {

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

    // F2FPAY_GATEWAY and F2FPAY_CA_FILE choose the gateway; F2FPAY_APP_ID,
    // F2FPAY_PRIVATE_KEY and F2FPAY_PUBLIC_KEY, when set, fill the header.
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

protected:
    void showEvent(QShowEvent* event) override;

    // Draws the QR code of a precreate answer node into QRCodeBitmap and sizes the view; false
    // when the answer's code is not "10000". Throws when the code is too long for a QR code.
    bool GenerateQRCode(const Json& answer);

    std::unique_ptr<QImage> QRCodeBitmap; // the last QR code drawn, one pixel per module

private:
    void BuildHeader();
    void BindRoutines();
    template <class Control> Control* Find(const char* name) const;

    QString NewOrderNumber() const;
    TTradeArgs TabArgs(const TTab& tab) const;
    void WriteTimestamp();
    std::unique_ptr<TAliPay> CreateClient();
    // Runs one operation under the guard: shows the answer, runs the follow-ups, reports a
    // failure in a message box.
    void RunOperation(TAliPay& client, QPlainTextEdit* memo, const std::function<bool()>& call,
                      const std::function<void()>& after_true = {}, const std::function<void()>& after_failure = {});
    void FillAnswerList(const TAnswerList& list, QPlainTextEdit* memo, QTableWidget* view, QPushButton* query_button);

    TDeskSettings settings_;
    std::function<void(const QString&)> message_hook_;

    QTabWidget* PageControl1 = nullptr;
    QLineEdit* Edit_timestamp = nullptr;
    QLineEdit* Edit_out_trade_no = nullptr;
    QLineEdit* Edit_2vm_out_trade_no = nullptr;
    QPlainTextEdit* Memo_PrivateKey = nullptr;
    QPlainTextEdit* Memo_PublicKey = nullptr;
    QPlainTextEdit* Memo_out = nullptr;
    QPlainTextEdit* Memo_2vm_out = nullptr;
    QPlainTextEdit* Memo_cx_out = nullptr;
    QPlainTextEdit* Memo_tk_out = nullptr;
    QPlainTextEdit* Memo_tkcx_out = nullptr;
    QPlainTextEdit* Memo_qx_out = nullptr;
    QPlainTextEdit* Memo_gb_out = nullptr;
    QTableWidget* ListView_cx = nullptr;
    QTableWidget* ListView_tkcx = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button5 = nullptr;
    TQrView* PaintBox1 = nullptr;
};

} // namespace f2fpay::desk
