// The window's exchanges in the journal, against a real f2fpay-sandbox: every request the
// window sends has its row, the waits' queries and cancels included, no key text is written,
// and a journal that cannot be written only warns, once, in the status bar.
#include <sqlite3.h>

#include <QStatusBar>

#include "Journal.h"
#include "SandboxFixture.h"
#include "TestPki.h"

namespace f2fpay::desk::testing {
namespace {

class JournalWindowTest : public SandboxTest {
protected:
    void SetUp() override {
        transport = std::make_shared<RecordingTransport>(sandbox->ca_file());
        OpenWindow(file);
    }
    void OpenWindow(const std::string& journal) {
        TDeskSettings settings = Settings();
        settings.journal_file = journal;
        settings.journal_busy_timeout = std::chrono::milliseconds(100);
        MakeForm(std::move(settings));
        // Every message the status bar shows, in order, from the one it shows already.
        auto* bar = Find<QStatusBar>("StatusBar1");
        if (!bar->currentMessage().isEmpty())
            status_messages.push_back(bar->currentMessage());
        QObject::connect(bar, &QStatusBar::messageChanged, form.get(), [this](const QString& text) {
            if (!text.isEmpty())
                status_messages.push_back(text);
        });
    }
    std::vector<journal::TRow> Rows() const {
        journal::TJournal journal(file);
        auto rows = journal.History();
        std::reverse(rows.begin(), rows.end()); // oldest first
        return rows;
    }

    f2fpay::testing::TempDir dir;
    std::string file = dir.File("journal.sqlite");
    std::vector<QString> status_messages;
};

TEST_F(JournalWindowTest, EveryExchangeOfTheWindowHasItsRow) {
    const QString order = PayOnce("88.88");
    // A buyer who never confirms: the wait's queries, then its cancel.
    sleeps->Open();
    SetText("Edit_auth_code", "280000000000000050");
    SetText("Edit_total_amount", "9.99");
    Click("Button1");
    const QString waited = Text("Edit_out_trade_no");

    const auto rows = Rows();
    const std::vector<std::string> methods = Methods();
    ASSERT_EQ(rows.size(), methods.size());
    ASSERT_GE(rows.size(), 4u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].operation, methods[i]);
        EXPECT_EQ(rows[i].state, journal::EState::Answered);
        EXPECT_EQ(rows[i].answer, transport->Calls()[i].answer);
        EXPECT_EQ(rows[i].out_trade_no, (i == 0 ? order : waited).toStdString());
        EXPECT_EQ(rows[i].gateway, sandbox->gateway_url());
    }
    EXPECT_EQ(rows[0].code, "10000");
    EXPECT_EQ(rows[0].amount, "88.88");
    EXPECT_FALSE(rows[0].trade_no.empty());
    EXPECT_EQ(rows[1].code, "10003");
    EXPECT_EQ(rows.back().operation, "alipay.trade.cancel");
    EXPECT_FALSE(rows.back().unsettled);
    EXPECT_EQ(status_messages, std::vector<QString>{});

    // No line of the private key's text is in the journal or its log.
    const std::string written = f2fpay::testing::ReadFile(file) + f2fpay::testing::ReadFile(file + "-wal");
    std::istringstream key(ReadFile(sandbox->app_private_key_file()));
    for (std::string line; std::getline(key, line);) {
        if (!line.starts_with("-----")) {
            EXPECT_EQ(written.find(line), std::string::npos) << line;
        }
    }

    // The tab lists them, and an exchange made while it is shown comes into it at once.
    Find<QTabWidget>("PageControl1")->setCurrentWidget(Find<QWidget>("TabSheet8"));
    auto* list = Find<QTableWidget>("ListView_jl");
    EXPECT_EQ(list->rowCount(), static_cast<int>(rows.size()));
    EXPECT_EQ(list->item(list->rowCount() - 1, 2)->text(), order);
    EXPECT_EQ(Text("Label_jl_totals"), "今日合计：收款 1 笔 ¥88.88，退款 0 笔 ¥0.00，净额 ¥88.88");
    SetText("Edit_cx_out_trade_no", order);
    Find<QPushButton>("Button2")->click();
    WaitIdle();
    ASSERT_TRUE(SpinUntil([&] { return list->rowCount() == static_cast<int>(rows.size()) + 1; }, "the query's row"));
    EXPECT_EQ(list->item(0, 1)->text(), "交易查询");
    EXPECT_EQ(list->item(0, 4)->text(), "10000 TRADE_SUCCESS");
}

// A journal that cannot be written never stops a payment: the status bar says so once.
TEST_F(JournalWindowTest, FailingJournalWarnsOnceAndThePaymentGoesThrough) {
    struct Case {
        const char* title;
        std::string journal;
        bool lock; // another connection holds the journal's write lock while the window pays
        const char* cause;
    };
    f2fpay::testing::WriteFile(dir.File("plain"), "x");
    const std::vector<Case> cases{
        {"locked", file, true, "locked"},
        {"cannot be opened", dir.File("plain/journal.sqlite"), false, "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        status_messages.clear();
        messages.clear();
        OpenWindow(c.journal);
        sqlite3* other = nullptr;
        if (c.lock) {
            ASSERT_EQ(sqlite3_open(c.journal.c_str(), &other), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        for (int payment = 0; payment < 2; ++payment) {
            PayOnce("1.00");
            EXPECT_EQ(messages, std::vector<QString>{});
        }
        QApplication::processEvents();
        if (other) {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        }
        ASSERT_EQ(status_messages.size(), 1u);
        EXPECT_TRUE(status_messages[0].startsWith("交易记录不可用，交易照常进行："))
            << status_messages[0].toStdString();
        EXPECT_TRUE(status_messages[0].contains(c.cause)) << status_messages[0].toStdString();
        EXPECT_EQ(Find<QStatusBar>("StatusBar1")->currentMessage(), status_messages[0]);
    }
}

} // namespace
} // namespace f2fpay::desk::testing
