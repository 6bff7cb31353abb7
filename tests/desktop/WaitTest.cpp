// The window while its calls run and while the pay and QR tabs wait for the buyer, against a
// real f2fpay-sandbox: the event loop goes on, the tab's button is disabled and a second
// click does nothing, 撤销 cancels, and the outcome is told in plain words.
#include <QProgressBar>

#include "QrView.h"
#include "SandboxFixture.h"

namespace f2fpay::desk::testing {
namespace {

using WaitTest = SandboxTest;

using Texts = std::vector<std::pair<const char*, QString>>;

// While the gateway has not answered, every tab's window goes on: it repaints and moves,
// timers fire, the tab's button is disabled and its indicator shows, and a second click,
// by the button or by its routine, sends nothing and writes no new order number.
TEST_F(WaitTest, TheWindowGoesOnWhileACallRuns) {
    struct Case {
        const char* button;
        void (TForm1::*routine)(QObject*);
        const char* indicator;
        Texts texts;
    };
    const std::vector<Case> cases{
        {"Button1",
         &TForm1::Button1Click,
         "ProgressBar_busy",
         {{"Edit_auth_code", "287654321098765432"}, {"Edit_subject", "s"}, {"Edit_total_amount", "1.00"}}},
        {"Button4",
         &TForm1::Button4Click,
         "ProgressBar_2vm_busy",
         {{"Edit_2vm_subject", "s"}, {"Edit_2vm_total_amount", "0.01"}}},
        {"Button2", &TForm1::Button2Click, "ProgressBar_cx_busy", {{"Edit_cx_out_trade_no", "W1"}}},
        {"Button3",
         &TForm1::Button3Click,
         "ProgressBar_tk_busy",
         {{"Edit_tk_out_trade_no", "W1"}, {"Edit_tk_refund_amount", "1.00"}}},
        {"Button5",
         &TForm1::Button5Click,
         "ProgressBar_tkcx_busy",
         {{"Edit_tkcx_out_trade_no", "W1"}, {"Edit_tkcx_out_request_no", "W1"}}},
        {"Button7", &TForm1::Button7Click, "ProgressBar_qx_busy", {{"Edit_qx_out_trade_no", "W1"}}},
        {"Button8", &TForm1::Button8Click, "ProgressBar_gb_busy", {{"Edit_gb_out_trade_no", "W1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        for (const auto& [name, text] : c.texts)
            SetText(name, text);
        auto* button = Find<QPushButton>(c.button);
        auto* indicator = Find<QProgressBar>(c.indicator);
        EXPECT_TRUE(indicator->isHidden());
        const std::size_t before = transport->Calls().size();
        transport->gate.Hold();
        Press(c.button);
        ASSERT_TRUE(SpinUntil([&] { return transport->gate.Waiting() == 1; }, "the request"));
        EXPECT_TRUE(form->Busy());
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(indicator->isVisible());
        EXPECT_TRUE(TimerFires());
        const QPoint place = form->pos() + QPoint(7, 5);
        form->move(place);
        QApplication::processEvents();
        EXPECT_EQ(form->pos(), place);
        EXPECT_FALSE(form->grab().isNull());

        const QString orders = Text("Edit_out_trade_no") + Text("Edit_2vm_out_trade_no");
        button->click();
        form->RunEventRoutine([&] { (form.get()->*c.routine)(button); });
        EXPECT_EQ(Text("Edit_out_trade_no") + Text("Edit_2vm_out_trade_no"), orders);
        transport->gate.Open();
        WaitIdle();
        const auto calls = transport->Calls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_FALSE(calls.back().gui_thread);
        EXPECT_TRUE(button->isEnabled());
        EXPECT_TRUE(indicator->isHidden());
    }
}

// A payment that the buyer confirms on the phone: the tab waits, says so under its button with
// a 撤销 beside it, and the window goes on meanwhile; the wait ends paid, in plain words.
TEST_F(WaitTest, PayTabWaitsWhileTheBuyerConfirms) {
    SetText("Edit_auth_code", "280000000000000040");
    SetText("Edit_subject", "测试商品");
    SetText("Edit_total_amount", "12.34");
    Press("Button1");
    ASSERT_TRUE(SpinUntil([&] { return sleeps->Waiting() == 1 && !Text("Label_status").isEmpty(); }, "the wait"));
    const QString order = Text("Edit_out_trade_no");
    EXPECT_TRUE(Text("Label_status").startsWith("等待买家确认… ")) << Text("Label_status").toStdString();
    EXPECT_TRUE(Text("Label_status").endsWith(" 秒"));
    EXPECT_TRUE(Text("Memo_out").contains(R"("code":"10003")")) << Text("Memo_out").toStdString();
    auto* button = Find<QPushButton>("Button1");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(Find<QProgressBar>("ProgressBar_busy")->isVisible());
    EXPECT_TRUE(Find<QPushButton>("Button_abort")->isVisible());
    EXPECT_TRUE(TimerFires());
    form->Button1Click(button); // a second payment while the first waits: nothing
    EXPECT_EQ(Text("Edit_out_trade_no"), order);

    sleeps->Open();
    WaitIdle();
    EXPECT_EQ(Text("Label_status"), "已支付 ¥12.34");
    EXPECT_EQ(messages, std::vector<QString>{}); // the outcome is shown beside the answer, no box to close
    EXPECT_EQ(Text("Label_outcome"), "已支付 ¥12.34");
    EXPECT_EQ(Text("Edit_out_trade_no"), order);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(Find<QProgressBar>("ProgressBar_busy")->isHidden());
    EXPECT_TRUE(Find<QPushButton>("Button_abort")->isHidden());
    const auto calls = transport->Calls();
    EXPECT_EQ(Text("Memo_out"), QString::fromStdString(calls.back().answer));
    EXPECT_TRUE(Text("Memo_out").contains("TRADE_SUCCESS"));
    const std::vector<std::string> methods = Methods();
    ASSERT_GE(methods.size(), 2u);
    EXPECT_EQ(methods.front(), "alipay.trade.pay");
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "alipay.trade.query"), methods.size() - 1);
    for (const auto& call : calls)
        EXPECT_FALSE(call.gui_thread);
}

// Waits that end unpaid or unknown: by 撤销 (a refund when the buyer had paid meanwhile), by
// running out, by the trade closed on another tab, or with a gateway that cannot be reached
// to settle it.
TEST_F(WaitTest, PayWaitsThatDoNotEndPaid) {
    struct Case {
        const char* title;
        const char* auth_code;
        std::function<void()> during; // while the wait stands
        bool abort;                   // 撤销
        QString status;
        QString outcome; // before the order number
        const char* last_method;
    };
    const std::vector<Case> cases{
        {"never confirms, 撤销", "280000000000000050", [] {}, true, "未支付", "未支付：交易已撤销，没有扣款",
         "alipay.trade.cancel"},
        {"confirmed meanwhile, 撤销", "280000000000000040", [] { sandbox->AdvanceClock(std::chrono::seconds(10)); },
         true, "未支付，已退款", "未支付：交易已撤销，买家的付款已退回", "alipay.trade.cancel"},
        {"never confirms, the wait runs out", "280000000000000050", [] {}, false, "未支付",
         "未支付：交易已撤销，没有扣款", "alipay.trade.cancel"},
        {"closed on the close tab meanwhile", "280000000000000050",
         [this] {
             SetText("Edit_gb_out_trade_no", Text("Edit_out_trade_no"));
             Press("Button8");
             SpinUntil([&] { return Find<QPushButton>("Button8")->isEnabled(); }, "the close");
         },
         false, "未支付", "未支付：交易已关闭，没有扣款", "alipay.trade.query"},
        {"the gateway fails from here on", "280000000000000050", [] { sandbox->InjectFault("http500", 1000); }, false,
         "结果未知", "结果未知：", "alipay.trade.cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        messages.clear();
        SetText("Edit_auth_code", c.auth_code);
        SetText("Edit_subject", "测试商品");
        SetText("Edit_total_amount", "5.00");
        sleeps->Hold();
        Press("Button1");
        ASSERT_TRUE(SpinUntil([&] { return sleeps->Waiting() == 1 && !Text("Label_status").isEmpty(); }, "the wait"));
        const QString order = Text("Edit_out_trade_no");
        c.during();
        if (c.abort) {
            Press("Button_abort");
            EXPECT_EQ(Text("Label_status"), "正在撤销…");
            EXPECT_FALSE(Find<QPushButton>("Button_abort")->isEnabled());
        }
        sleeps->Open();
        WaitIdle();
        sandbox->InjectFault("http500", 0);
        EXPECT_EQ(Text("Label_status"), c.status);
        EXPECT_EQ(messages, std::vector<QString>{});
        const QString outcome = Text("Label_outcome");
        EXPECT_TRUE(outcome.startsWith(c.outcome)) << outcome.toStdString();
        EXPECT_TRUE(outcome.contains(order)) << outcome.toStdString();
        // Red when nothing was charged (or the money went back), amber when nobody can say.
        const bool unknown = c.status == "结果未知";
        EXPECT_EQ(Find<QLabel>("Label_outcome")->palette().color(QPalette::WindowText),
                  SaleOutcomeColour(unknown ? TFlowOutcome::Unknown : TFlowOutcome::NotPaid));
        EXPECT_EQ(Methods().back(), c.last_method);
        EXPECT_TRUE(Find<QPushButton>("Button_abort")->isHidden());
    }
}

// The QR tab follows the buyer under the code: not scanned, scanned, paid.
TEST_F(WaitTest, QrTabFollowsTheBuyerToPaid) {
    const std::string qr = Precreate();
    ASSERT_TRUE(Find<TQrView>("PaintBox1")->isVisible());
    // The code is payable until its minute and a margin are over: the tab says until when.
    EXPECT_TRUE(Text("Label_2vm_status").startsWith("等待扫码，二维码 ")) << Text("Label_2vm_status").toStdString();
    EXPECT_TRUE(Text("Label_2vm_status").endsWith(" 前有效")) << Text("Label_2vm_status").toStdString();
    EXPECT_TRUE(Find<QPushButton>("Button_2vm_abort")->isVisible());
    EXPECT_TRUE(Find<QPushButton>("Button4")->isEnabled());

    struct Step {
        std::function<void()> buyer;
        QString state;
    };
    for (const Step& step :
         {Step{[] {}, "等待扫码，二维码 "}, Step{[&] { sandbox->BuyerScans(qr); }, "已扫码，等待付款"},
          Step{[&] { sandbox->BuyerPays(qr); }, "已支付 ¥0.01"}}) {
        SCOPED_TRACE(step.state.toStdString());
        step.buyer();
        const std::size_t before = transport->Calls().size();
        sleeps->Pass(1); // one query
        ASSERT_TRUE(SpinUntil(
            [&] { return transport->Calls().size() > before && Text("Label_2vm_status").startsWith(step.state); },
            "the state"));
    }
    SpinUntil([&] { return Find<QPushButton>("Button_2vm_abort")->isHidden(); }, "the end of the wait");
    EXPECT_EQ(messages, std::vector<QString>{});
    EXPECT_EQ(Methods().back(), "alipay.trade.query");
}

// 撤销 ends the QR tab's wait with a cancel, which cannot close a code nobody scanned: the tab
// says it stays payable until it expires. A new click ends the old wait as well, and what the
// old one still does is not shown over the new order.
TEST_F(WaitTest, QrWaitEndsByAbortOrByANewOrder) {
    Precreate();
    Press("Button_2vm_abort");
    EXPECT_EQ(Text("Label_2vm_status"), "正在撤销…");
    sleeps->Pass(1);
    ASSERT_TRUE(SpinUntil([&] { return Text("Label_2vm_status").startsWith("未扫码：二维码在 "); }, "the cancel"));
    EXPECT_TRUE(Text("Label_2vm_status").contains("前仍可付款")) << Text("Label_2vm_status").toStdString();
    EXPECT_TRUE(Find<QPushButton>("Button_2vm_abort")->isHidden());
    EXPECT_EQ(Methods().back(), "alipay.trade.cancel");

    Precreate();
    const QString second = Text("Edit_2vm_out_trade_no");
    const std::string third = Precreate();
    EXPECT_NE(Text("Edit_2vm_out_trade_no"), second);
    sleeps->Pass(2); // the second's wait sees its end; the third's queries once
    const auto cancelled = [&] {
        const auto calls = transport->Calls();
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (transport->Field(i, "method") == "alipay.trade.cancel" && !calls[i].answer.empty() &&
                transport->Biz(i)["out_trade_no"] == second.toStdString())
                return true;
        return false;
    };
    ASSERT_TRUE(SpinUntil(cancelled, "the second order's cancel"));
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(Text("Label_2vm_status").startsWith("等待扫码，二维码 ")) << Text("Label_2vm_status").toStdString();
    EXPECT_TRUE(Find<QPushButton>("Button_2vm_abort")->isVisible());
    EXPECT_TRUE(Find<QPushButton>("Button_2vm_abort")->isEnabled());
    sandbox->BuyerPays(third);
    EXPECT_EQ(messages, std::vector<QString>{});
}

} // namespace
} // namespace f2fpay::desk::testing
