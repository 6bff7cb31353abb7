// A cashier's day at the window, end to end: the real window on an X server, real clicks and
// key presses from xdotool, a real f2fpay-sandbox behind it. A scanner types a payment code and
// presses Enter; the payment is paid at once and shown so; the next sale gets a number of its
// own; a QR order's code goes on the buyer's screen until the buyer pays; a refund makes up its
// request number; and its receipt is saved as a PDF.
#include <QProcess>
#include <QScreen>
#include <QTabBar>
#include <QTemporaryDir>

#include "QrDecode.h"
#include "QrView.h"
#include "SandboxFixture.h"

namespace f2fpay::desk::testing {
namespace {

// Waits at most timeout for the process to end, running the window's events meanwhile. Its end
// may be taken in by those events rather than by a wait, and QProcess then has nothing more to
// wait for (waitForFinished says false at once): the process's state tells.
bool AwaitEnd(QProcess& process, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning) {
        if (timer.elapsed() > timeout.count())
            return false;
        process.waitForFinished(10);
        QApplication::processEvents();
    }
    return true;
}

// A process whose end the event loop took in has ended: the wait sees it at once.
TEST(AwaitEndTest, AnEndTakenInByTheEventLoopIsSeen) {
    QProcess process;
    process.start("true");
    ASSERT_TRUE(process.waitForStarted(5000));
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(process.state(), QProcess::NotRunning);
    EXPECT_FALSE(process.waitForFinished(10)); // Qt's wait has nothing left to wait for
    timer.restart();
    EXPECT_TRUE(AwaitEnd(process, std::chrono::seconds(5)));
    EXPECT_LT(timer.elapsed(), 1000);
}

class DayAtTheWindowTest : public SandboxTest {
protected:
    // Runs xdotool with these arguments and waits for it; false when it failed.
    bool XDo(const QStringList& arguments) const {
        QProcess process;
        process.start("xdotool", arguments);
        if (!process.waitForStarted(5000)) {
            ADD_FAILURE() << "xdotool did not start (scripts/setup installs it)";
            return false;
        }
        if (!AwaitEnd(process, std::chrono::seconds(30))) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "xdotool did not end: " << arguments.join(' ').toStdString();
            return false;
        }
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        QApplication::processEvents();
        return process.exitCode() == 0;
    }
    // A click of the mouse in the middle of the widget, on the X server.
    void XClick(QWidget* widget, QPoint where = {}) const {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(SpinUntil([&] { return widget->isVisible(); }, "the widget to show"));
        const QPoint at = widget->mapToGlobal(where.isNull() ? widget->rect().center() : where);
        XDo({"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.05", "click", "1"});
        Settle();
    }
    // Clicks into a text box, selects what it holds and types over it, as a cashier does.
    void XTypeInto(const char* name, const QString& text) const {
        auto* edit = Find<QLineEdit>(name);
        XClick(edit);
        ASSERT_TRUE(SpinUntil([&] { return edit->hasFocus(); }, name));
        XDo({"key", "ctrl+a", "BackSpace"});
        XDo({"type", "--delay", "5", text});
        Settle();
        ASSERT_TRUE(SpinUntil([&] { return edit->text() == text; }, name)) << edit->text().toStdString();
    }
    void XTab(int index) const {
        auto* tabs = Find<QTabWidget>("PageControl1")->tabBar();
        XClick(tabs, tabs->tabRect(index).center());
        ASSERT_TRUE(SpinUntil([&] { return Find<QTabWidget>("PageControl1")->currentIndex() == index; }, "the tab"));
    }
    static void Settle() {
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

TEST_F(DayAtTheWindowTest, ACashiersDay) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    form->move(0, 0);
    form->activateWindow();
    Settle();

    // Morning: the first customer. The subject stays for the day; the scanner types the code
    // and presses Enter.
    XTypeInto("Edit_subject", "coffee");
    XTypeInto("Edit_total_amount", "12.50");
    XClick(Find<QLineEdit>("Edit_auth_code"));
    XDo({"type", "--delay", "5", "287654321098765432"});
    XDo({"key", "Return"});
    WaitIdle();
    ASSERT_TRUE(SpinUntil([&] { return !Text("Label_outcome").isEmpty(); }, "the first sale's outcome"));
    EXPECT_EQ(Text("Label_outcome"), "已支付 ¥12.50");
    const QString first = Text("Edit_out_trade_no");
    EXPECT_TRUE(Text("Label_outcome_order").contains(first));
    EXPECT_EQ(Text("Edit_auth_code"), "");
    EXPECT_EQ(Text("Edit_total_amount"), "");

    // The next customer: a new amount, a new code, a new order number.
    XTypeInto("Edit_total_amount", "8.00");
    XClick(Find<QLineEdit>("Edit_auth_code"));
    XDo({"type", "--delay", "5", "287654321098765433"});
    XDo({"key", "Return"});
    WaitIdle();
    ASSERT_TRUE(SpinUntil([&] { return Text("Label_outcome") == "已支付 ¥8.00"; }, "the second sale"));
    EXPECT_NE(Text("Edit_out_trade_no"), first);
    EXPECT_TRUE(questions.empty());

    // A customer who pays by QR code, on the screen that faces them.
    XTab(1);
    XTypeInto("Edit_2vm_subject", "tea");
    XTypeInto("Edit_2vm_total_amount", "6.60");
    XClick(Find<QPushButton>("Button4"));
    ASSERT_TRUE(SpinUntil([&] { return Find<QPushButton>("Button_2vm_customer")->isEnabled(); }, "the QR code"));
    const auto answer = nlohmann::json::parse(Text("Memo_2vm_out").toStdString());
    const std::string qr = answer["alipay_trade_precreate_response"].value("qr_code", "");
    XClick(Find<QPushButton>("Button_2vm_customer"));
    auto* customer = Find<QWidget>("Form_customer");
    ASSERT_TRUE(SpinUntil([&] { return customer->isVisible(); }, "the buyer's screen"));
    EXPECT_EQ(customer->findChild<QLabel*>("Label_customer_amount")->text(), "¥6.60");
    EXPECT_TRUE(customer->findChild<QLabel*>("Label_customer_countdown")->text().startsWith("剩余 "));
    // What the buyer's phone sees on the X server's screen.
    const auto seen = [&] { return DecodeQr(customer->screen()->grabWindow(customer->winId()).toImage()); };
    EXPECT_TRUE(SpinUntil([&] { return seen() == qr; }, "the code on the buyer's screen")) << seen();
    sandbox->BuyerPays(qr);
    sleeps->Pass(1);
    ASSERT_TRUE(SpinUntil([&] { return !customer->isVisible(); }, "the buyer's screen to close"));
    EXPECT_EQ(Text("Label_2vm_status"), "已支付 ¥6.60");

    // Afternoon: the first customer brings part of it back. No request number is typed: the
    // window makes one up and shows it.
    XTab(3);
    XTypeInto("Edit_tk_out_trade_no", first);
    XClick(Find<QPushButton>("Button_tk_left"));
    ASSERT_TRUE(SpinUntil([&] { return Text("Label_tk_left").startsWith("可退"); }, "the amount left"));
    EXPECT_EQ(Text("Label_tk_left"), "可退 ¥12.50（已退 ¥0.00）");
    XTypeInto("Edit_tk_refund_amount", "2.50");
    XClick(Find<QPushButton>("Button3"));
    WaitIdle();
    ASSERT_TRUE(SpinUntil([&] { return Text("Label_tk_left") == "可退 ¥10.00（已退 ¥2.50）"; }, "the refund"));
    const QString request = Text("Edit_tk_out_request_no");
    EXPECT_TRUE(request.startsWith("R")) << request.toStdString();

    // Its receipt, into a PDF. The test answers the file question itself: on a bare X server
    // with no window manager Qt's file dialog opens unpainted, so it is not driven here.
    QTemporaryDir dir;
    const QString file = dir.filePath("refund.pdf");
    form->SetReceiptFileHook([&](const QString&) { return file; });
    XClick(Find<QPushButton>("Button_tk_receipt_pdf"));
    ASSERT_TRUE(SpinUntil([&] { return QFileInfo(file).size() > 0; }, "the receipt's file"));
    QProcess text;
    text.start("pdftotext", {file, "-"});
    ASSERT_TRUE(text.waitForFinished(20000));
    const QString receipt = QString::fromUtf8(text.readAllStandardOutput());
    for (const QString& part : {first, request, QString("¥2.50")})
        EXPECT_TRUE(receipt.contains(part)) << part.toStdString() << " in " << receipt.toStdString();
    EXPECT_EQ(messages, std::vector<QString>{});
}

} // namespace
} // namespace f2fpay::desk::testing
