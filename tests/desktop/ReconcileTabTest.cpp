// The tab 对账 against a real f2fpay-sandbox: the window's payments of a day reconcile clean
// once the day is over; a payment taken by another client of the same application, outside
// the journal, is listed, and a double click on it opens the query tab of that trade.
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>

#include "ReconcileTab.h"
#include "SandboxFixture.h"
#include "TestPki.h"

namespace f2fpay::desk::testing {
namespace {

class ReconcileTabTest : public SandboxTest {
protected:
    void SetUp() override {
        transport = std::make_shared<RecordingTransport>(sandbox->ca_file());
        TDeskSettings settings = Settings();
        settings.journal_file = dir.File("journal.sqlite");
        MakeForm(std::move(settings));
    }

    // The Beijing day of the last payment, as its answer says.
    std::string PaidDay() const {
        const auto answer = nlohmann::json::parse(Text("Memo_out").toStdString());
        return answer["alipay_trade_pay_response"].value("gmt_payment", "").substr(0, 10);
    }

    void Reconcile(const std::string& day) {
        Find<QDateEdit>("DateTimePicker_rc_day")
            ->setDate(QDate::fromString(QString::fromStdString(day), QStringLiteral("yyyy-MM-dd")));
        auto* tab = Find<TReconcileTab>("TabSheet9");
        Press("Button_rc_run");
        SpinUntil([&] { return !tab->busy(); }, "the reconciliation");
    }

    f2fpay::testing::TempDir dir;
};

TEST_F(ReconcileTabTest, ADayCleanThenAPaymentTakenElsewhereListed) {
    PayOnce("1.00");
    const std::string day = PaidDay();
    PayOnce("2.00");
    if (PaidDay() != day) {
        GTEST_SKIP() << "the payments straddle midnight in Beijing time";
    }
    // Another client of the same application, journaling nowhere.
    TClientSettings client;
    client.gateway_url = sandbox->gateway_url();
    client.ca_file = sandbox->ca_file();
    TAliPay other(sandbox->app_id(), sandbox->app_private_key_file(), sandbox->gateway_public_key_file(), "utf-8",
                  "RSA2", "1.0", client);
    const std::string elsewhere = "RT" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    ASSERT_TRUE(other.Pay({.timestamp = FormatTimestamp(std::chrono::system_clock::now()),
                           .out_trade_no = elsewhere,
                           .auth_code = "287654321098765432",
                           .subject = "别处",
                           .total_amount = "3.00"}));
    if (MemberAsText(other.LastAnswer(), "gmt_payment").substr(0, 10) != day) {
        GTEST_SKIP() << "the payments straddle midnight in Beijing time";
    }
    sandbox->AdvanceClock(std::chrono::hours(24));

    Reconcile(day);
    auto* list = Find<QTableWidget>("ListView_rc");
    ASSERT_EQ(list->rowCount(), 1) << Find<QLabel>("Label_rc_status")->text().toStdString();
    EXPECT_EQ(list->item(0, 0)->text(), QStringLiteral("账单有、记录无"));
    EXPECT_EQ(list->item(0, 1)->text().toStdString(), elsewhere);
    EXPECT_EQ(list->item(0, 4)->text(), QStringLiteral("¥3.00"));
    EXPECT_TRUE(Find<QLabel>("Label_rc_status")->text().contains(QStringLiteral("有 1 处差异")));
    EXPECT_EQ(Find<QLabel>("Label_rc_totals")->text(),
              QStringLiteral("账单：收款 3 笔 ¥6.00，退款 0 笔 ¥0.00，净额 ¥6.00\n"
                             "记录：收款 2 笔 ¥3.00，退款 0 笔 ¥0.00，净额 ¥3.00"));

    emit list->cellDoubleClicked(0, 0);
    auto* pages = Find<QTabWidget>("PageControl1");
    EXPECT_EQ(pages->currentWidget()->objectName(), "TabSheet3");
    bool filled = false;
    for (const auto* edit : pages->currentWidget()->findChildren<QLineEdit*>())
        filled = filled || edit->text().toStdString() == elsewhere;
    EXPECT_TRUE(filled);
}

TEST_F(ReconcileTabTest, TodaysBillIsRefusedAndSaysSo) {
    PayOnce("1.00");
    Reconcile(PaidDay());
    EXPECT_TRUE(Find<QLabel>("Label_rc_status")->text().startsWith(QStringLiteral("对账失败：")))
        << Find<QLabel>("Label_rc_status")->text().toStdString();
    EXPECT_TRUE(Find<QPushButton>("Button_rc_run")->isEnabled());
}

} // namespace
} // namespace f2fpay::desk::testing
