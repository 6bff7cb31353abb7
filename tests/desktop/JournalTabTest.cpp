// The tab 交易记录 over a prepared journal: one day's rows, newest first, the unsettled ones
// marked, the day's totals, the filter, and a double click that fills the tab following the
// row's trade up.
#include <QAction>
#include <QDateEdit>
#include <QMouseEvent>

#include "DeskFixture.h"
#include "Journal.h"
#include "JournalTab.h"
#include "TestPki.h"

namespace f2fpay::desk::testing {
namespace {

using namespace f2fpay::journal;
using namespace std::chrono_literals;

constexpr const char* kPay = "alipay.trade.pay";
constexpr const char* kQuery = "alipay.trade.query";
constexpr const char* kRefund = "alipay.trade.refund";

TExchangeOutcome Answer(const std::string& code, const std::string& trade_no = "", const std::string& status = "") {
    return {.state = EState::Answered, .code = code, .trade_status = status, .trade_no = trade_no};
}

class JournalTabTest : public DeskTest {
protected:
    void SetUp() override {
        Write(4, 10, {.operation = kPay, .out_trade_no = "P0", .amount = "5.00"}, Answer("10000", "T0"));
        Write(5, 9, {.operation = kPay, .out_trade_no = "P1", .amount = "10.00"}, Answer("10000", "T1"));
        Write(5, 10, {.operation = kPay, .out_trade_no = "P2", .amount = "20.00"}, std::nullopt);
        Write(5, 11, {.operation = kPay, .out_trade_no = "P3", .amount = "30.00"}, Answer("10003", "T3"));
        Write(5, 12, {.operation = kQuery, .out_trade_no = "P3"}, Answer("10000", "T3", "TRADE_SUCCESS"));
        Write(5, 13, {.operation = kRefund, .out_trade_no = "P1", .out_request_no = "R1", .amount = "3.00"},
              Answer("10000", "T1"));
        Write(5, 14, {.operation = kRefund, .out_trade_no = "P3", .out_request_no = "R2", .amount = "1.50"},
              TExchangeOutcome{.state = EState::Unknown, .error = "连接中断"});
        TDeskSettings settings;
        settings.journal_file = file;
        settings.clock = FixedClock(2024, 3, 5, 15, 0, 0, 0);
        MakeForm(std::move(settings));
        ShowJournal();
    }

    // One exchange on the given day of March 2024 at the given hour; outcome nullopt leaves it "sent".
    void Write(int day, int hour, TExchangeStart start, std::optional<TExchangeOutcome> outcome) {
        const TClock clock = FixedClock(2024, 3, day, hour, 0, 0, 0);
        TJournal journal(file, {.clock = clock});
        start.sign_content = "method=" + start.operation;
        const TTicket ticket = journal.Begin(start);
        ASSERT_NE(ticket.row, nullptr); // the journal took the row; it is written by the time journal is gone
        if (outcome)
            journal.Complete(ticket, *outcome);
    }

    void ShowJournal() {
        auto* pages = Find<QTabWidget>("PageControl1");
        pages->setCurrentIndex(0);
        pages->setCurrentWidget(Find<QWidget>("TabSheet8"));
        QApplication::processEvents();
    }
    QTableWidget* List() const { return Find<QTableWidget>("ListView_jl"); }
    std::vector<QString> Column(int column) const {
        std::vector<QString> texts;
        for (int r = 0; r < List()->rowCount(); ++r)
            texts.push_back(List()->item(r, column)->text());
        return texts;
    }
    // A double click with the mouse on the row's first cell.
    void DoubleClick(int row) const {
        QTableWidgetItem* item = List()->item(row, 0);
        List()->scrollToItem(item);
        const QPointF at = List()->visualItemRect(item).center();
        QWidget* viewport = List()->viewport();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                  QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
        QApplication::processEvents();
    }
    int RowOf(const QString& operation, const QString& order) const {
        for (int r = 0; r < List()->rowCount(); ++r)
            if (List()->item(r, 1)->text() == operation && List()->item(r, 2)->text() == order)
                return r;
        ADD_FAILURE() << "no row " << operation.toStdString() << " " << order.toStdString();
        return 0;
    }

    f2fpay::testing::TempDir dir;
    std::string file = dir.File("f2fpay/journal.sqlite");
};

TEST_F(JournalTabTest, ListsTheDayWithUnsettledRowsMarkedAndItsTotals) {
    EXPECT_EQ(Find<QTabWidget>("PageControl1")->tabText(7), "交易记录");
    EXPECT_EQ(Find<QDateEdit>("DateTimePicker_jl_day")->date(), QDate(2024, 3, 5));
    struct Row {
        QString time, operation, order, amount, result;
        bool unsettled;
    };
    const std::vector<Row> expected{
        {"14:00:00", "交易退款", "P3", "1.50", "未完结：结果未知：连接中断", true},
        {"13:00:00", "交易退款", "P1", "3.00", "10000", false},
        {"12:00:00", "交易查询", "P3", "", "10000 TRADE_SUCCESS", false},
        {"11:00:00", "付款码支付", "P3", "30.00", "10003", false}, // settled by the query
        {"10:00:00", "付款码支付", "P2", "20.00", "未完结：已发送，没有应答", true},
        {"09:00:00", "付款码支付", "P1", "10.00", "10000", false},
    };
    ASSERT_EQ(List()->rowCount(), static_cast<int>(expected.size()));
    for (int r = 0; r < List()->rowCount(); ++r) {
        SCOPED_TRACE(r);
        const Row& row = expected[r];
        EXPECT_EQ(Column(0)[r], row.time);
        EXPECT_EQ(Column(1)[r], row.operation);
        EXPECT_EQ(Column(2)[r], row.order);
        EXPECT_EQ(Column(3)[r], row.amount);
        EXPECT_EQ(Column(4)[r], row.result);
        EXPECT_EQ(List()->item(r, 2)->foreground().color() == Qt::red, row.unsettled);
    }
    EXPECT_EQ(Text("Label_jl_totals"), "今日合计：收款 2 笔 ¥40.00，退款 1 笔 ¥3.00，净额 ¥37.00");

    // Another day: its rows and totals; 今天 comes back.
    Find<QDateEdit>("DateTimePicker_jl_day")->setDate(QDate(2024, 3, 4));
    EXPECT_EQ(Column(2), std::vector<QString>{"P0"});
    EXPECT_EQ(Text("Label_jl_totals"), "2024-03-04 合计：收款 1 笔 ¥5.00，退款 0 笔 ¥0.00，净额 ¥5.00");
    Find<QPushButton>("Button_jl_today")->click();
    EXPECT_EQ(List()->rowCount(), 6);

    // What another process writes shows when the tab is shown again.
    Write(5, 14, {.operation = "alipay.trade.cancel", .out_trade_no = "P2"}, Answer("10000"));
    Find<QTabWidget>("PageControl1")->setCurrentIndex(0);
    ShowJournal();
    EXPECT_EQ(Column(2).front(), "P2");
    EXPECT_EQ(Column(4)[RowOf("付款码支付", "P2")], "已发送，没有应答"); // the cancel settled it
}

TEST_F(JournalTabTest, FilterKeepsTheRowsThatHoldItsText) {
    const std::vector<std::pair<QString, std::vector<QString>>> cases{
        {"P3", {"P3", "P3", "P3"}}, {"r1", {"P1"}}, // the refund's out_request_no, in any case
        {"T1", {"P1", "P1"}},                       // the trade number the answers gave
        {"未完结", {"P3", "P2"}},   {"nothing", {}}, {"", {"P3", "P1", "P3", "P3", "P2", "P1"}},
    };
    for (const auto& [filter, orders] : cases) {
        SCOPED_TRACE(filter.toStdString());
        SetText("Edit_jl_filter", filter);
        EXPECT_EQ(Column(2), orders);
    }
}

TEST_F(JournalTabTest, DoubleClickOrTheRowMenuFillsATabWithTheTrade) {
    struct Case {
        QString operation, order;
        const char* page;
        std::vector<std::pair<const char*, QString>> fields;
        const char* action = ""; // the row menu's; empty: a double click
    };
    const std::vector<Case> cases{
        {"交易退款",
         "P1",
         "TabSheet4",
         {{"Edit_tk_out_trade_no", "P1"},
          {"Edit_tk_trade_no", "T1"},
          {"Edit_tk_refund_amount", "3.00"},
          {"Edit_tk_out_request_no", "R1"}}},
        // A payment opens the query; a trade number left from before is cleared.
        {"付款码支付", "P2", "TabSheet3", {{"Edit_cx_out_trade_no", "P2"}, {"Edit_cx_trade_no", ""}}},
        {"付款码支付", "P1", "TabSheet3", {{"Edit_cx_out_trade_no", "P1"}, {"Edit_cx_trade_no", "T1"}}},
        // The row's menu: a paid trade into the refund tab, where no request of another refund stays.
        {"付款码支付",
         "P1",
         "TabSheet4",
         {{"Edit_tk_out_trade_no", "P1"},
          {"Edit_tk_trade_no", "T1"},
          {"Edit_tk_refund_amount", ""},
          {"Edit_tk_out_request_no", ""}},
         "Action_jl_refund"},
        {"付款码支付",
         "P2",
         "TabSheet6",
         {{"Edit_qx_out_trade_no", "P2"}, {"Edit_qx_trade_no", ""}},
         "Action_jl_cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.action);
        SetText("Edit_cx_trade_no", "OLD");
        ShowJournal();
        const int row = RowOf(c.operation, c.order);
        if (*c.action) {
            List()->setCurrentCell(row, 0);
            Find<QAction>(c.action)->trigger();
        } else {
            DoubleClick(row);
        }
        EXPECT_EQ(Find<QTabWidget>("PageControl1")->currentWidget()->objectName(), c.page);
        for (const auto& [name, value] : c.fields)
            EXPECT_EQ(Text(name), value) << name;
    }
}

// A QR order nobody scanned stays open while its code can be paid, and the list says until when;
// a query after then settles it.
TEST_F(JournalTabTest, AnUnscannedQrOrderStaysOpenUntilItsCodeExpires) {
    Write(5, 8, {.operation = "alipay.trade.precreate", .out_trade_no = "Q1", .amount = "2.00", .code_life = 60s},
          Answer("10000"));
    TExchangeOutcome not_exist = Answer("40004");
    not_exist.sub_code = "ACQ.TRADE_NOT_EXIST";
    Write(5, 8, {.operation = "alipay.trade.cancel", .out_trade_no = "Q1"}, not_exist); // cannot close it
    Find<QTabWidget>("PageControl1")->setCurrentIndex(0);
    ShowJournal();
    EXPECT_EQ(Column(4)[RowOf("二维码支付", "Q1")], "未完结：10000，二维码 08:01:10 前仍可付款，过后双击查询");

    Write(5, 9, {.operation = kQuery, .out_trade_no = "Q1"}, not_exist); // after the code expired
    Find<QTabWidget>("PageControl1")->setCurrentIndex(0);
    ShowJournal();
    EXPECT_EQ(Column(4)[RowOf("二维码支付", "Q1")], "10000");
}

TEST(DeskJournalOptions, CommandLineChoosesTheJournal) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> chosen; // with "env.sqlite" from the environment
        bool refused = false;
    };
    const std::vector<Case> cases{
        {{}, "env.sqlite"},
        {{"-platform", "xcb"}, "env.sqlite"},
        {{"--journal", "a.sqlite"}, "a.sqlite"},
        {{"--journal=b.sqlite"}, "b.sqlite"},
        {{"--no-journal"}, std::nullopt},
        {{"--journal"}, std::nullopt, true},
        {{"--journal="}, std::nullopt, true},
        {{"--journal", "a.sqlite", "--no-journal"}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        if (c.refused) {
            EXPECT_THROW(JournalFileOf(c.args, "env.sqlite"), std::invalid_argument);
            continue;
        }
        EXPECT_EQ(JournalFileOf(c.args, "env.sqlite"), c.chosen);
    }
}

} // namespace
} // namespace f2fpay::desk::testing
