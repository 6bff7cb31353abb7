// The window at the counter, against a real f2fpay-sandbox: Enter in the auth code field pays
// once, each sale's outcome is shown beside its answer and the tab is ready for the next sale,
// the same amount again soon after a paid sale is asked about, the QR code goes on the buyer's
// screen until the order ends, the refund tab knows what is left and makes up its request
// number, and a receipt comes out as a PDF with the sale's details.
#include <cstdio>

#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>

#include "CustomerView.h"
#include "QrDecode.h"
#include "QrView.h"
#include "SandboxFixture.h"

namespace f2fpay::desk::testing {
namespace {

using CounterTest = SandboxTest;

void PressEnter(QWidget* control) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(control, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(control, &release);
}

QColor Colour(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// The text pdftotext reads from a PDF file. The CJK font maps some characters to the Kangxi
// radicals of the same shape (小 to ⼩): compatibility forms are folded back.
QString PdfText(const QString& file) {
    QProcess process;
    process.start("pdftotext", {"-layout", file, "-"});
    if (!process.waitForFinished(20000))
        return "<pdftotext did not end>";
    return QString::fromUtf8(process.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
}

// A scanner's code and Enter: one payment, however often Enter comes while it runs. The sale
// ends paid at once, shown big and green beside its answer; its number stays, the code and
// amount are cleared, and the next sale gets a number of its own.
TEST_F(CounterTest, EnterPaysOnceAndTheTabIsReadyForTheNextSale) {
    SetText("Edit_subject", "测试商品");
    SetText("Edit_total_amount", "12.50");
    auto* code = Find<QLineEdit>("Edit_auth_code");
    code->setText("287654321098765432");
    transport->gate.Hold();
    PressEnter(code);
    ASSERT_TRUE(SpinUntil([&] { return transport->gate.Waiting() == 1; }, "the payment"));
    // While it runs, the box shows the sale being taken.
    EXPECT_EQ(Text("Label_outcome"), "收款中 ¥12.50");
    EXPECT_EQ(Text("Label_outcome_order"), "商户订单号 " + Text("Edit_out_trade_no"));
    EXPECT_FALSE(Find<QPushButton>("Button_receipt")->isEnabled());
    PressEnter(code);
    PressEnter(code);
    transport->gate.Open();
    WaitIdle();
    ASSERT_EQ(Methods(), std::vector<std::string>{"alipay.trade.pay"});
    const QString order = Text("Edit_out_trade_no");
    EXPECT_EQ(messages, std::vector<QString>{});
    EXPECT_EQ(Text("Label_outcome"), "已支付 ¥12.50");
    EXPECT_EQ(Colour(Find<QLabel>("Label_outcome")), SaleOutcomeColour(TFlowOutcome::Paid));
    EXPECT_GE(Find<QLabel>("Label_outcome")->font().pixelSize(), 20);
    EXPECT_TRUE(Text("Label_outcome_order").contains(order)) << Text("Label_outcome_order").toStdString();
    EXPECT_TRUE(Text("Label_outcome_order").contains(QString::fromStdString(transport->Biz(0)["out_trade_no"])));
    EXPECT_EQ(Text("Edit_auth_code"), "");
    EXPECT_EQ(Text("Edit_total_amount"), "");
    EXPECT_EQ(Text("Edit_subject"), "测试商品");
    EXPECT_EQ(Text("Edit_out_trade_no"), order); // the finished sale's number, with its outcome

    // An Enter with nothing scanned sends nothing and makes no number.
    PressEnter(code);
    WaitIdle();
    EXPECT_EQ(messages, std::vector<QString>{"auth_code(授权码)为空"});
    EXPECT_EQ(Methods().size(), 1u);

    // The next sale, refused: red, and its own order number.
    messages.clear();
    code->setText("280000000000000020");
    SetText("Edit_total_amount", "3.00");
    PressEnter(code);
    WaitIdle();
    EXPECT_NE(Text("Edit_out_trade_no"), order);
    EXPECT_TRUE(Text("Label_outcome").startsWith("未支付：")) << Text("Label_outcome").toStdString();
    EXPECT_EQ(Colour(Find<QLabel>("Label_outcome")), SaleOutcomeColour(TFlowOutcome::NotPaid));
    EXPECT_EQ(messages, std::vector<QString>{});
    EXPECT_TRUE(questions.empty());
}

// Pressing again soon with the same amount: a paid sale is asked about first, and 否 sends
// nothing; another amount, or a sale that was not paid, is not asked about.
TEST_F(CounterTest, TheSameAmountAgainSoonAfterAPaidSaleIsAskedAbout) {
    PayOnce("20.00");
    const QString paid = Text("Edit_out_trade_no");
    struct Case {
        const char* auth_code;
        const char* amount;
        bool answer;
        bool asked;
        std::size_t payments; // alipay.trade.pay calls after the case
    };
    const std::vector<Case> cases{
        {"287654321098765432", "20.00", false, true, 1}, // asked, 否: nothing sent
        {"287654321098765432", "20.01", true, false, 2}, // another amount
        {"280000000000000020", "20.01", true, true, 3},  // the same again: asked, 是: paid... refused
        {"287654321098765432", "20.01", true, false, 4}, // after a refused sale: not asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.auth_code) + " " + c.amount);
        questions.clear();
        answer_yes = c.answer;
        SetText("Edit_auth_code", c.auth_code);
        SetText("Edit_total_amount", c.amount);
        Click("Button1");
        EXPECT_EQ(questions.size(), c.asked ? 1u : 0u);
        const auto methods = Methods();
        EXPECT_EQ(static_cast<std::size_t>(std::count(methods.begin(), methods.end(), "alipay.trade.pay")), c.payments);
    }
    EXPECT_NE(Text("Edit_out_trade_no"), paid);
}

// What the window refuses before sending, with the field named: nothing goes out, no order
// number is made, and the fields stay for the cashier to mend.
TEST_F(CounterTest, FieldsTheGatewayWouldRefuseAreNamedBeforeSending) {
    struct Case {
        const char* field;
        const char* text;
        const char* named;
    };
    const std::vector<Case> cases{
        {"Edit_total_amount", "12.345", "total_amount(订单总金额)"},
        {"Edit_total_amount", "0.00", "total_amount(订单总金额)"},
        {"Edit_total_amount", "100000000.01", "total_amount(订单总金额)"},
        {"Edit_total_amount", "1e3", "total_amount(订单总金额)"},
        {"Edit_total_amount", "01.00", "total_amount(订单总金额)"}, // the client's rule: no leading zero
        {"Edit_discountable_amount", "1.", "discountable_amount(优惠金额)"},
        {"Edit_auth_code", "28765432109876543X", "auth_code(授权码)"},
        {"Edit_auth_code", "2876543", "auth_code(授权码)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.text);
        messages.clear();
        SetText("Edit_auth_code", "287654321098765432");
        SetText("Edit_subject", "s");
        SetText("Edit_total_amount", "1.00");
        SetText("Edit_out_trade_no", "");
        SetText(c.field, c.text);
        Click("Button1");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].startsWith(c.named)) << messages[0].toStdString();
        EXPECT_EQ(Text(c.field), c.text);
        EXPECT_EQ(Text("Edit_out_trade_no"), "");
    }
    // The QR tab's amount too: no order, no code.
    messages.clear();
    SetText("Edit_2vm_subject", "s");
    SetText("Edit_2vm_total_amount", "0.001");
    Click("Button4");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith("total_amount(订单总金额)")) << messages[0].toStdString();
    EXPECT_EQ(Text("Edit_2vm_out_trade_no"), "");
    EXPECT_TRUE(transport->Calls().empty());
}

// The buyer's screen: the code large, the amount, the time left; it closes once the order ends.
TEST_F(CounterTest, TheQrCodeGoesOnTheBuyersScreenUntilTheOrderEnds) {
    auto* open = Find<QPushButton>("Button_2vm_customer");
    EXPECT_FALSE(open->isEnabled());
    const std::string qr = Precreate();
    ASSERT_TRUE(open->isEnabled());
    Press("Button_2vm_customer");
    auto* customer = Find<QWidget>("Form_customer");
    ASSERT_TRUE(customer->isVisible());
    EXPECT_TRUE(customer->isWindow());
    EXPECT_EQ(customer->findChild<QLabel*>("Label_customer_amount")->text(), "¥0.01");
    // The sandbox fixture waits 15 s: the code lives the whole minute the flow gives it, and the
    // flow's margin.
    const QString left = customer->findChild<QLabel*>("Label_customer_countdown")->text();
    EXPECT_TRUE(left == "剩余 1:10" || left == "剩余 1:09") << left.toStdString();
    auto* view = customer->findChild<TQrView*>("PaintBox_customer");
    EXPECT_GE(std::min(view->width(), view->height()), 360);
    EXPECT_EQ(DecodeQr(view->grab().toImage()), qr);

    sandbox->BuyerPays(qr);
    sleeps->Pass(1);
    ASSERT_TRUE(SpinUntil([&] { return !customer->isVisible(); }, "the buyer's screen to close"));
    EXPECT_EQ(Text("Label_2vm_status"), "已支付 ¥0.01");
    EXPECT_FALSE(open->isEnabled());
}

TEST(SaleOutcomeTest, AskedOnlyForThePaidOrUnknownAmountWithinAMinute) {
    const auto ended = std::chrono::system_clock::time_point(std::chrono::hours(1000));
    struct Case {
        TFlowOutcome outcome;
        const char* amount;
        std::chrono::seconds later;
        bool asked;
    };
    const std::vector<Case> cases{
        {TFlowOutcome::Paid, "12.50", std::chrono::seconds(59), true},
        {TFlowOutcome::Unknown, "12.50", std::chrono::seconds(60), true},
        {TFlowOutcome::Paid, "12.50", std::chrono::seconds(61), false},
        {TFlowOutcome::Paid, "12.51", std::chrono::seconds(1), false},
        {TFlowOutcome::NotPaid, "12.50", std::chrono::seconds(1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.amount) + " after " + std::to_string(c.later.count()) + " s");
        const TSale last{.outcome = c.outcome, .out_trade_no = "O1", .amount = "12.50", .ended = ended};
        EXPECT_EQ(RepeatQuestion(last, c.amount, ended + c.later).has_value(), c.asked);
    }
    EXPECT_FALSE(RepeatQuestion(std::nullopt, "12.50", ended));
}

// The buyer's countdown is the flow's: the code's qr_code_timeout_express and the flow's margin,
// the wait's whole minutes without one.
TEST_F(CounterTest, TheBuyersCountdownIsTheCodesLifeAsTheFlowCountsIt) {
    struct Case {
        const char* timeout_express;
        const char* countdown; // or a second less, when the clock ticked meanwhile
        const char* a_second_later;
    };
    const std::vector<Case> cases{
        {"", "剩余 1:10", "剩余 1:09"},
        {"2m", "剩余 2:10", "剩余 2:09"},
        {"1h", "剩余 60:10", "剩余 60:09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout_express);
        SetText("Edit_2vm_qr_code_timeout_express", c.timeout_express);
        ASSERT_FALSE(Precreate().empty());
        Press("Button_2vm_customer");
        const QString left = Find<QWidget>("Form_customer")->findChild<QLabel*>("Label_customer_countdown")->text();
        EXPECT_TRUE(left == c.countdown || left == c.a_second_later) << left.toStdString();
    }
    EXPECT_EQ(CountdownText(std::chrono::seconds(299)), "剩余 4:59");
    EXPECT_EQ(CountdownText(std::chrono::seconds(5)), "剩余 0:05");
    EXPECT_EQ(CountdownText(std::chrono::seconds(0)), "已过期");
}

// The refund tab: the amount left from a query, a made-up request number kept for a retry of
// the same refund, and an amount above what is left refused before sending.
TEST_F(CounterTest, RefundsKnowWhatIsLeftAndMakeUpTheirRequestNumber) {
    const QString order = PayOnce("10.00");
    SetText("Edit_tk_out_trade_no", order);
    Press("Button_tk_left");
    ASSERT_TRUE(SpinUntil([&] { return Text("Label_tk_left").startsWith("可退"); }, "the amount left"));
    EXPECT_EQ(Text("Label_tk_left"), "可退 ¥10.00（已退 ¥0.00）");
    EXPECT_EQ(Methods().back(), "alipay.trade.query");

    SetText("Edit_tk_refund_amount", "4.00");
    Click("Button3");
    const QString request = Text("Edit_tk_out_request_no");
    EXPECT_TRUE(QRegularExpression("^R\\d{17}$").match(request).hasMatch()) << request.toStdString();
    const std::size_t refund = transport->Calls().size() - 1;
    EXPECT_EQ(transport->Biz(refund)["out_request_no"], request.toStdString());
    EXPECT_EQ(Text("Label_tk_left"), "可退 ¥6.00（已退 ¥4.00）");
    EXPECT_TRUE(Find<QPushButton>("Button_tk_receipt_pdf")->isEnabled());

    // The same refund again (a retry after an unclear answer): the same number, refunded once.
    Click("Button3");
    EXPECT_EQ(Text("Edit_tk_out_request_no"), request);
    EXPECT_EQ(transport->Biz(transport->Calls().size() - 1)["out_request_no"], request.toStdString());
    EXPECT_EQ(Text("Label_tk_left"), "可退 ¥6.00（已退 ¥4.00）");

    // More than is left: refused here, nothing sent.
    const std::size_t calls = transport->Calls().size();
    SetText("Edit_tk_refund_amount", "6.01");
    Click("Button3");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "refund_amount(退款金额) ¥6.01 超过可退金额 ¥6.00");
    EXPECT_EQ(transport->Calls().size(), calls);

    // Another refund: a new number.
    messages.clear();
    SetText("Edit_tk_refund_amount", "6.00");
    Click("Button3");
    EXPECT_NE(Text("Edit_tk_out_request_no"), request);
    EXPECT_EQ(Text("Label_tk_left"), "可退 ¥0.00（已退 ¥10.00）");
    EXPECT_EQ(messages, std::vector<QString>{});
}

// 存为PDF writes the receipt of the last payment or refund: the profile's shop name, the time,
// the numbers, the amount and the outcome, as pdftotext reads them.
TEST_F(CounterTest, AReceiptIsSavedAsPdfWithTheSalesDetails) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("f2fpay"));
    std::ofstream(dir.filePath("f2fpay/config").toStdString()) << "[till]\nshop-name = 街口便利店\n";
    ScopedEnv config{"XDG_CONFIG_HOME", dir.path().toUtf8().constData()};
    TDeskSettings settings = Settings();
    settings.profile = "till";
    MakeForm(settings);
    QApplication::processEvents();
    ASSERT_EQ(Find<QComboBox>("ComboBox_profile")->currentText(), "till");
    EXPECT_FALSE(Find<QPushButton>("Button_receipt_pdf")->isEnabled());

    const QString order = PayOnce("12.50");
    QString suggested;
    const QString file = dir.filePath("receipt.pdf");
    form->SetReceiptFileHook([&](const QString& name) {
        suggested = name;
        return file;
    });
    Press("Button_receipt_pdf");
    EXPECT_EQ(suggested, "小票-" + order + ".pdf");
    const QString text = PdfText(file);
    const std::string trade_no =
        nlohmann::json::parse(Text("Memo_out").toStdString())["alipay_trade_pay_response"].value("trade_no", "");
    for (const QString& part : {QString("街口便利店"), QString("收款"), order, QString::fromStdString(trade_no),
                                QString("¥12.50"), QString("已支付 ¥12.50")}) {
        SCOPED_TRACE(part.toStdString());
        EXPECT_TRUE(text.contains(part)) << text.toStdString();
    }
    EXPECT_TRUE(QRegularExpression("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d").match(text).hasMatch());

    // The refund tab's receipt names its request number.
    SetText("Edit_tk_out_trade_no", order);
    SetText("Edit_tk_refund_amount", "2.50");
    Click("Button3");
    Press("Button_tk_receipt_pdf");
    const QString refund = PdfText(file);
    for (const QString& part : {QString("退款"), order, Text("Edit_tk_out_request_no"), QString("退款成功 ¥2.50")}) {
        SCOPED_TRACE(part.toStdString());
        EXPECT_TRUE(refund.contains(part)) << refund.toStdString();
    }
    EXPECT_EQ(messages, std::vector<QString>{});
}

} // namespace
} // namespace f2fpay::desk::testing
