// What a click does before anything is sent: the order number and request time it writes,
// and a client that cannot be created reaching the default error report. No network.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <QTabWidget>

#include "DeskApplication.h"
#include "DeskFixture.h"
#include "QrView.h"

namespace f2fpay::desk::testing {
namespace {

class ClientCreationTest : public DeskTest {
protected:
    void SetUp() override {
        TDeskSettings settings;
        settings.client.gateway_url = "https://127.0.0.1:9/gateway.do"; // never reached
        settings.clock = FixedClock(2024, 1, 31, 23, 59, 59, 123);
        MakeForm(std::move(settings));
    }
};

struct ButtonCase {
    const char* button;
    const char* memo;
    const char* orderBox; // nullptr: the tab writes no order number
};
const std::vector<ButtonCase> kButtons{
    {"Button1", "Memo_out", "Edit_out_trade_no"}, {"Button4", "Memo_2vm_out", "Edit_2vm_out_trade_no"},
    {"Button2", "Memo_cx_out", nullptr},          {"Button3", "Memo_tk_out", nullptr},
    {"Button5", "Memo_tkcx_out", nullptr},        {"Button7", "Memo_qx_out", nullptr},
    {"Button8", "Memo_gb_out", nullptr},
};

TEST_F(ClientCreationTest, FailureGoesToTheDefaultReportAfterTheStampsAreWritten) {
    struct HeaderCase {
        const char* title;
        QString appId;
        QString privateKey;
        const char* message; // the start of the one message shown
    };
    const std::vector<HeaderCase> headers{
        {"empty app_id", "", "", "app_id(应用ID)为空"},
        {"blank app_id", " \t ", "", "app_id(应用ID)为空"},
    };
    for (const HeaderCase& header : headers) {
        for (const ButtonCase& c : kButtons) {
            SCOPED_TRACE(std::string(header.title) + " / " + c.button);
            messages.clear();
            SetText("Edit_app_id", header.appId);
            SetText("Memo_PrivateKey", header.privateKey);
            SetText("Edit_timestamp", "");
            SetText(c.memo, "earlier answer");
            if (c.orderBox)
                SetText(c.orderBox, "");
            Click(c.button);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(messages[0].startsWith(QString::fromUtf8(header.message))) << messages[0].toStdString();
            // The window's clock read 2024-01-31 23:59:59 local time: stamped as that instant at UTC+8.
            EXPECT_EQ(ReadTimestamp(Text("Edit_timestamp").toStdString()),
                      std::chrono::floor<std::chrono::seconds>(FixedClock(2024, 1, 31, 23, 59, 59, 123)()));
            if (c.orderBox) {
                EXPECT_EQ(Text(c.orderBox), "20240131235959123");
            }
            EXPECT_EQ(Text(c.memo), "earlier answer");
            EXPECT_TRUE(Find<TQrView>("PaintBox1")->isHidden());
        }
    }
}

// A gateway other than https (from F2FPAY_GATEWAY) is refused by every button before anything is sent.
TEST_F(ClientCreationTest, GatewayOtherThanHttpsIsRefused) {
    TDeskSettings settings;
    settings.client.gateway_url = "http://127.0.0.1:9/gateway.do";
    MakeForm(std::move(settings));
    SetText("Edit_app_id", "2021000000000001");
    for (const ButtonCase& c : kButtons) {
        SCOPED_TRACE(c.button);
        messages.clear();
        Click(c.button);
        EXPECT_EQ(messages, std::vector<QString>{"gateway(网关地址)只能是https://地址: http://127.0.0.1:9/gateway.do"});
    }
}

// The application object's own guard: whatever escapes an event handler is reported and the
// event loop goes on.
class Thrower : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw std::runtime_error("无法处理");
        return QObject::event(e);
    }
};

TEST(DeskApplication, ReportsAFailureEscapingAnEventHandler) {
    auto* application = qobject_cast<TDeskApplication*>(QApplication::instance());
    ASSERT_NE(application, nullptr);
    std::vector<QString> reports;
    application->ErrorReport = [&](const QString& message) { reports.push_back(message); };
    Thrower thrower;
    QEvent event(QEvent::User);
    EXPECT_FALSE(QApplication::sendEvent(&thrower, &event));
    application->ErrorReport = nullptr;
    EXPECT_EQ(reports, std::vector<QString>{"无法处理"});
}

// The window's application object turns core dumps off: the private key is in its memory.
TEST(DeskApplication, TurnsCoreDumpsOff) {
    rlimit core{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
    EXPECT_EQ(core.rlim_cur, 0u);
    EXPECT_EQ(core.rlim_max, 0u);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

} // namespace
} // namespace f2fpay::desk::testing
