#include "ScreenshotTour.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <QDateEdit>

#include <curl/curl.h>

#include "Bill.h"
#include "CurlHandles.h"
#include "FormBuilder.h"
#include "ReconcileTab.h"
#include "Unit1.h"

namespace f2fpay::desk {
namespace {

struct TStep {
    const char* picture; // file name without extension; nullptr: a step that only sets up the next
    int tab;
    std::vector<std::pair<const char*, QString>> fields; // control, text; "=" copies a control
    const char* button;
    // Before the picture: the pay tab's status line ends with this text; nullptr: the calls
    // have ended.
    const char* status = nullptr;
    // Before the picture, besides: this label's text starts with `shown`.
    const char* label = nullptr;
    const char* shown = "";
    // The window whose picture is saved: a top-level window of that name; nullptr: the form.
    const char* window = nullptr;
};

QWidget* TopLevel(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QString::fromUtf8(name) && widget->isVisible())
            return widget;
    return nullptr;
}

void Settle() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// Runs the event loop until done() holds, at most 60 s.
bool SpinUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    Settle();
    return true;
}

QString FieldText(TForm1& form, const char* name) {
    auto* edit = form.findChild<QLineEdit*>(QString::fromUtf8(name));
    return edit ? edit->text() : QString();
}

// Saves the receipt of the button's tab into file.
bool SaveReceipt(TForm1& form, const char* button, const QString& file) {
    auto* save = form.findChild<QPushButton*>(QString::fromUtf8(button));
    if (!save || !save->isEnabled()) {
        std::fprintf(stderr, "screenshot: no receipt to save (%s)\n", button);
        return false;
    }
    form.SetReceiptFileHook([file](const QString&) { return file; });
    save->click();
    Settle();
    if (!QFileInfo(file).isFile()) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(file));
        return false;
    }
    return true;
}

// One barcode payment, then its receipt into file.
bool RunReceipt(TForm1& form, const QString& file) {
    const std::pair<const char*, const char*> fields[] = {
        {"Edit_auth_code", "287654321098765432"}, {"Edit_subject", "测试商品"}, {"Edit_total_amount", "12.50"}};
    for (const auto& [name, text] : fields)
        form.findChild<QLineEdit*>(QString::fromUtf8(name))->setText(QString::fromUtf8(text));
    form.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    auto* outcome = form.findChild<QLabel*>(QStringLiteral("Label_outcome"));
    if (!SpinUntil([&] { return !form.Busy() && !outcome->text().isEmpty(); })) {
        std::fprintf(stderr, "receipt: the payment did not end\n");
        return false;
    }
    std::fprintf(stderr, "receipt: %s\n", qPrintable(outcome->text()));
    return SaveReceipt(form, "Button_receipt_pdf", file);
}

bool RunTour(TForm1& form, const QString& folder) {
    // The pictures show the header: a pasted key would be written into them, a file path is not.
    const QString key = TrimText(form.findChild<QPlainTextEdit*>(QStringLiteral("Memo_PrivateKey"))->toPlainText());
    if (!QFileInfo(key).isFile()) {
        std::fprintf(stderr, "screenshot: the private key must be given as the path of a key file\n");
        return false;
    }
    const QString paid = QStringLiteral("=Edit_out_trade_no");
    const std::vector<TStep> steps{
        {"1-pay",
         0,
         {{"Edit_auth_code", "287654321098765432"},
          {"Edit_subject", "测试商品"},
          {"Edit_total_amount", "88.88"},
          {"Edit_store_id", "NJ_001"}},
         "Button1"},
        {"2-precreate", 1, {{"Edit_2vm_subject", "扫码测试"}, {"Edit_2vm_total_amount", "0.01"}}, "Button4"},
        // The code on the screen that faces the buyer.
        {"2-customer", 1, {}, "Button_2vm_customer", nullptr, nullptr, "", "Form_customer"},
        {"3-query", 2, {{"Edit_cx_out_trade_no", paid}}, "Button2"},
        // What the trade has left, then a refund whose request number the window makes up.
        {nullptr, 3, {{"Edit_tk_out_trade_no", paid}}, "Button_tk_left", nullptr, "Label_tk_left", "可退"},
        {"4-refund",
         3,
         {{"Edit_tk_refund_amount", "8.88"}, {"Edit_tk_out_request_no", ""}, {"Edit_tk_refund_reason", "退货"}},
         "Button3",
         nullptr,
         "Label_tk_left",
         "可退 ¥80.00"},
        {"5-refund-query",
         4,
         {{"Edit_tkcx_out_trade_no", paid}, {"Edit_tkcx_out_request_no", "=Edit_tk_out_request_no"}},
         "Button5"},
        // A sale of its own to cancel: the first one is partly refunded, which a cancel cannot undo.
        {nullptr, 0, {{"Edit_auth_code", "287654321098765432"}, {"Edit_total_amount", "5.00"}}, "Button1"},
        {"6-cancel", 5, {{"Edit_qx_out_trade_no", paid}}, "Button7"},
        // A buyer who never confirms: the pay tab waits, and its trade is closed on the close
        // tab meanwhile, which ends the wait.
        {"1-pay-waiting",
         0,
         {{"Edit_auth_code", "280000000000000050"}, {"Edit_total_amount", "66.00"}},
         "Button1",
         "12 秒"},
        {"7-close", 6, {{"Edit_gb_out_trade_no", paid}}, "Button8"},
    };
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    QDir().mkpath(folder);
    for (const TStep& step : steps) {
        pages->setCurrentIndex(step.tab);
        for (const auto& [name, text] : step.fields) {
            const QString value = text.startsWith(u'=') ? FieldText(form, text.mid(1).toUtf8().constData()) : text;
            form.findChild<QLineEdit*>(QString::fromUtf8(name))->setText(value);
        }
        Settle();
        form.findChild<QPushButton*>(QString::fromUtf8(step.button))->click();
        Settle();
        auto* status = form.findChild<QLabel*>(QStringLiteral("Label_status"));
        const QString wanted = QString::fromUtf8(step.status ? step.status : "");
        auto* label = step.label ? form.findChild<QLabel*>(QString::fromUtf8(step.label)) : nullptr;
        const bool ready = SpinUntil([&] {
            return (step.status ? status->text().endsWith(wanted) : !form.Busy()) &&
                   (!label || label->text().startsWith(QString::fromUtf8(step.shown)));
        });
        if (!ready) {
            std::fprintf(stderr, "screenshot: %s did not get ready\n", step.picture ? step.picture : step.button);
            return false;
        }
        if (step.picture == nullptr)
            continue;
        const QString file = folder + u'/' + QString::fromUtf8(step.picture) + QStringLiteral(".png");
        QWidget* window = step.window ? TopLevel(step.window) : &form;
        if (!window || !window->grab().save(file)) {
            std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(file));
            return false;
        }
    }
    // The paid-at-once steps are over; the closed trade ends the pay tab's wait at its next query.
    if (!SpinUntil([&] { return !form.Busy(); }))
        return false;
    // The refund's receipt, as a PDF that scripts/screenshots turns into a picture.
    if (!SaveReceipt(form, "Button_tk_receipt_pdf", folder + QStringLiteral("/receipt.pdf")))
        return false;
    // The journal of all of it.
    pages->setCurrentWidget(form.findChild<QWidget*>(QStringLiteral("TabSheet8")));
    Settle();
    const QString file = folder + QStringLiteral("/8-journal.png");
    if (!form.grab().save(file)) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(file));
        return false;
    }
    return true;
}

// Moves the sandbox's clock a day on (POST /sandbox/clock), so that today's bill exists.
bool NextDay() {
    const char* gateway = std::getenv("F2FPAY_GATEWAY");
    const char* ca_file = std::getenv("F2FPAY_CA_FILE");
    std::string url = gateway ? gateway : "";
    if (url.size() < 11 || ca_file == nullptr)
        return false;
    url = url.substr(0, url.size() - std::string_view("/gateway.do").size()) + "/sandbox/clock";
    TCurlHandle curl(curl_easy_init());
    TSlistHandle headers(curl_slist_append(nullptr, "X-F2fpay-Sandbox: 1"));
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_file);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, "advance=86400");
    // The sandbox's short answer is not printed among the tour's lines.
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    long status = 0;
    return curl_easy_perform(curl.get()) == CURLE_OK &&
           curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
}

// The day's payments reconciled with the bill, once the day is over at the sandbox.
bool ReconcileToday(TForm1& form, const QString& folder) {
    if (!NextDay()) {
        std::fprintf(stderr, "screenshot: the sandbox's clock did not move\n");
        return false;
    }
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    auto* tab = form.findChild<TReconcileTab*>(QStringLiteral("TabSheet9"));
    pages->setCurrentWidget(tab);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    form.findChild<QDateEdit*>(QStringLiteral("DateTimePicker_rc_day"))
        ->setDate(QDate::fromString(QString::fromStdString(FormatBeijingTime(now).substr(0, 10)),
                                    QStringLiteral("yyyy-MM-dd")));
    form.findChild<QPushButton*>(QStringLiteral("Button_rc_run"))->click();
    if (!SpinUntil([&] { return !tab->busy(); }))
        return false;
    Settle();
    const QString file = folder + QStringLiteral("/9-reconcile.png");
    if (!form.grab().save(file)) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(file));
        return false;
    }
    return true;
}

// Once the event loop runs: messages and questions go to standard error (every question is
// answered yes), run does its work, and the program quits with whether it succeeded.
void StartUnattended(TForm1& form, std::function<bool(TForm1&)> run) {
    form.SetMessageHook([](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
    form.SetQuestionHook([](const QString& text) {
        std::fprintf(stderr, "question (yes): %s\n", qPrintable(text));
        return true;
    });
    QTimer::singleShot(500, &form, [&form, run = std::move(run)] {
        bool saved = false;
        form.RunEventRoutine([&] { saved = run(form); });
        QApplication::exit(saved ? 0 : 1);
    });
}

} // namespace

void StartReceiptRun(TForm1& form, const QString& file) {
    StartUnattended(form, [file](TForm1& window) { return RunReceipt(window, file); });
}

void StartScreenshotTour(TForm1& form, const QString& folder) {
    StartUnattended(form,
                    [folder](TForm1& window) { return RunTour(window, folder) && ReconcileToday(window, folder); });
}

} // namespace f2fpay::desk
