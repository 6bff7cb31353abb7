// The journal through the command line, in-process: every exchange leaves a row written before
// the request and completed after, --journal / F2FPAY_JOURNAL / --no-journal choose it, an
// unusable journal only warns, and history and settle read it.
#include <deque>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Cli.h"
#include "CliTestKit.h"
#include "Journal.h"
#include "TestPki.h"

namespace f2fpay::testing {
namespace {

using journal::EState;

std::string PayAnswer(const std::string& code, const std::string& order) {
    const std::string sub = code == "10000"   ? ""
                            : code == "10003" ? R"(,"msg":"Order success pay inprocess")"
                                              : R"(,"sub_code":"ACQ.PAYMENT_AUTH_CODE_INVALID","sub_msg":"支付失败")";
    return SignedAnswer("alipay_trade_pay_response", R"({"code":")" + code + R"(","msg":"Success")" + sub +
                                                         R"(,"out_trade_no":")" + order + R"(","trade_no":"T)" + order +
                                                         R"(","total_amount":"8.80"})");
}

std::string QueryAnswer(const std::string& order, const std::string& status) {
    return SignedAnswer("alipay_trade_query_response", R"({"code":"10000","msg":"Success","out_trade_no":")" + order +
                                                           R"(","trade_no":"T)" + order + R"(","trade_status":")" +
                                                           status + R"("})");
}

// Answers from a script, one per post (the last one again when it runs out); before each
// answer it lets the test look at the journal.
class ScriptedTransport : public FakeTransport {
public:
    struct Reply {
        std::string answer;
        std::optional<TErrorKind> failure; // the post fails with this kind instead
    };
    std::deque<Reply> replies;
    std::function<void()> on_post;

    std::string Post(const std::string& url, const std::string& content_type, const std::string& body) override {
        calls.push_back({url, content_type, body});
        if (on_post) {
            on_post();
        }
        const Reply reply = replies.front();
        if (replies.size() > 1) {
            replies.pop_front();
        }
        if (reply.failure) {
            throw EAliPayError("connection failed", *reply.failure);
        }
        return reply.answer;
    }
};

class CliJournalTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        env["F2FPAY_JOURNAL"] = journal_file;
        transport = scripted;
    }
    std::vector<journal::TRow> Rows(const std::string& file = "") {
        return journal::TJournal(file.empty() ? journal_file : file).History();
    }
    CliRun Pay(const std::string& order, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"pay",         "--out_trade_no",     order,
                                         "--auth_code", "283456789012345678", "--subject",
                                         "s",           "--total_amount",     "8.80"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }

    TempDir dir;
    std::string journal_file = dir.File("journal.sqlite");
    std::shared_ptr<ScriptedTransport> scripted = std::make_shared<ScriptedTransport>();
};

TEST_F(CliJournalTest, EveryExchangeLeavesARowBeforeAndAfter) {
    std::vector<journal::TRow> seen_while_sending;
    scripted->on_post = [&] { seen_while_sending = Rows(); };
    struct Case {
        const char* name;
        ScriptedTransport::Reply reply;
        int status;
        EState state;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"paid", {PayAnswer("10000", "O1"), {}}, 0, EState::Answered, "10000"},
        {"refused", {PayAnswer("40004", "O2"), {}}, 1, EState::Answered, "40004"},
        {"waiting for the buyer", {PayAnswer("10003", "O3"), {}}, 1, EState::Answered, "10003"},
        {"never sent", {"", TErrorKind::NotSent}, cli::kExitUnreachable, EState::Failed, ""},
        {"answer lost", {"", TErrorKind::NoAnswer}, 1, EState::Unknown, ""},
        {"blank answer", {" ", {}}, 3, EState::Unknown, ""},
        {"answer signed by someone else",
         {R"({"alipay_trade_pay_response":{"code":"10000"},"sign":"AAAA"})", {}},
         1,
         EState::Unknown,
         ""},
    };
    int count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted->replies = {c.reply};
        const std::string order = "O" + std::to_string(++count);
        const CliRun run = Pay(order);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;

        ASSERT_EQ(seen_while_sending.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(seen_while_sending[0].state, EState::Sent);
        EXPECT_EQ(seen_while_sending[0].out_trade_no, order);
        const auto rows = Rows();
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(count));
        const journal::TRow& row = rows[0];
        EXPECT_EQ(row.state, c.state);
        EXPECT_EQ(row.code, c.code);
        EXPECT_EQ(row.operation, "alipay.trade.pay");
        EXPECT_EQ(row.app_id, kAppId);
        EXPECT_EQ(row.gateway, "https://openapi.alipay.com/gateway.do");
        EXPECT_EQ(row.amount, "8.80");
        EXPECT_EQ(row.amount_cents, 880);
        // The sign content is the request as signed; no key is in the journal.
        EXPECT_TRUE(row.sign_content.starts_with("app_id=" + std::string(kAppId) + "&biz_content={"))
            << row.sign_content;
        EXPECT_TRUE(row.sign_content.ends_with(
            "&method=alipay.trade.pay&sign_type=RSA2&timestamp=2024-03-05 06:07:08&version=1.0"))
            << row.sign_content;
        EXPECT_NE(row.sign_content.find(R"("out_trade_no":")" + order), std::string::npos) << row.sign_content;
        EXPECT_EQ(row.sign_content.find("PRIVATE"), std::string::npos);
        if (c.state == EState::Answered) {
            EXPECT_EQ(row.trade_no, "T" + order); // learnt from the answer
        } else {
            EXPECT_FALSE(row.error.empty());
        }
    }
}

TEST_F(CliJournalTest, WhichJournalIsWritten) {
    scripted->replies = {{QueryAnswer("A", "TRADE_SUCCESS"), {}}};
    const std::string other = dir.File("other/journal.sqlite");
    EXPECT_EQ(Run({"--journal", other, "query", "--out_trade_no", "A"}).status, 0);
    EXPECT_EQ(Rows(other).size(), 1u); // the option wins over F2FPAY_JOURNAL
    EXPECT_FALSE(std::filesystem::exists(journal_file));

    const CliRun none = Run({"query", "--out_trade_no", "A", "--no-journal"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.err, "");
    EXPECT_FALSE(std::filesystem::exists(journal_file));

    env.erase("F2FPAY_JOURNAL");
    env["XDG_DATA_HOME"] = dir.File("data");
    EXPECT_EQ(Run({"query", "--out_trade_no", "A"}).status, 0);
    EXPECT_EQ(Rows(dir.File("data/f2fpay/journal.sqlite")).size(), 1u);
}

TEST_F(CliJournalTest, UnusableJournalWarnsAndThePaymentGoesThrough) {
    std::filesystem::create_directories(journal_file); // a folder where the file should be
    scripted->replies = {{PayAnswer("10000", "P1"), {}}};
    const CliRun run = Pay("P1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, PayAnswer("10000", "P1") + "\n");
    EXPECT_TRUE(run.err.starts_with("f2fpay: warning: journal " + journal_file)) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "warned once: " << run.err;
    EXPECT_EQ(scripted->calls.size(), 1u);
}

TEST_F(CliJournalTest, HistoryListsFiltersAndTotals) {
    scripted->replies = {{PayAnswer("10000", "H1"), {}}};
    Pay("H1");
    scripted->replies = {{"", TErrorKind::NoAnswer}};
    Pay("H2");
    scripted->replies = {{SignedAnswer("alipay_trade_refund_response",
                                       R"({"code":"10000","msg":"Success","out_trade_no":"H1","refund_fee":"1.30"})"),
                          {}}};
    Run({"refund", "--out_trade_no", "H1", "--refund_amount", "1.30", "--out_request_no", "R1"});

    const CliRun table = Run({"history"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out, "  TIME                 OPERATION  OUT_TRADE_NO  AMOUNT  STATE     RESULT\n"
                         "  2024-03-05 06:07:08  refund     H1            1.30    answered  10000\n"
                         "! 2024-03-05 06:07:08  pay        H2            8.80    unknown   connection failed\n"
                         "  2024-03-05 06:07:08  pay        H1            8.80    answered  10000\n"
                         "! unsettled: run f2fpay settle\n");

    const CliRun unsettled = Run({"history", "--unsettled", "--json"});
    ASSERT_EQ(unsettled.status, 0) << unsettled.err;
    const auto list = nlohmann::json::parse(unsettled.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["out_trade_no"], "H2");
    EXPECT_EQ(list[0]["state"], "unknown");
    EXPECT_EQ(list[0]["amount_cents"], 880);

    const CliRun csv = Run({"history", "--out_trade_no", "H1", "--csv", "--today"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_TRUE(csv.out.starts_with("id,time,gateway,app_id,operation,out_trade_no,")) << csv.out;
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 3); // header and two rows
    EXPECT_NE(csv.out.find(",\"app_id=" + std::string(kAppId) + "&biz_content={\"\"out_trade_no\"\":\"\"H1\"\""),
              std::string::npos)
        << csv.out;
    EXPECT_EQ(Run({"history", "--since", "2024-03-06"}).out,
              "  TIME  OPERATION  OUT_TRADE_NO  AMOUNT  STATE  RESULT\n");

    const CliRun totals = Run({"history", "--totals"});
    EXPECT_EQ(totals.out, "day       2024-03-05\npayments  1  8.80\nrefunds   1  1.30\nnet       7.50\n");
    const auto json = nlohmann::json::parse(Run({"history", "--totals", "--day", "2024-03-05", "--json"}).out);
    EXPECT_EQ(json["net"]["cents"], 750);
    EXPECT_EQ(json["payments"]["amount"], "8.80");
    EXPECT_EQ(Run({"history", "--totals", "--day", "2024-03-04"}).out,
              "day       2024-03-04\npayments  0  0.00\nrefunds   0  0.00\nnet       0.00\n");
    EXPECT_EQ(scripted->calls.size(), 3u); // reading sends nothing
}

TEST_F(CliJournalTest, HistoryUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"history", "--today", "--since", "2024-03-05"},
        {"history", "--json", "--csv"},
        {"history", "--since", "5.3.2024"},
        {"history", "--totals", "--unsettled"},
        {"history", "--day", "2024-03-05"},
        {"history", "--no-journal"},
        {"history", "--nosuch"},
        {"history", "--since"},
        {"history", "extra"},
        {"settle", "--today"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const CliRun run = Run(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.starts_with("f2fpay: ")) << run.err;
        EXPECT_TRUE(run.err.ends_with(" (f2fpay help " + args.front() + " shows the usage)\n")) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    const CliRun missing = Run({"history", "--journal", dir.File("nosuch.sqlite")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "f2fpay: no journal at " + dir.File("nosuch.sqlite") + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("nosuch.sqlite")));
}

TEST_F(CliJournalTest, SettleAsksAboutEveryUnsettledTrade) {
    scripted->replies = {{"", TErrorKind::NoAnswer}};
    Pay("S1"); // lost: the gateway took it
    scripted->replies = {{PayAnswer("10003", "S2"), {}}};
    Pay("S2"); // waits for the buyer
    scripted->replies = {{"", TErrorKind::NoAnswer}};
    Run({"refund", "--out_trade_no", "S3", "--refund_amount", "1", "--out_request_no", "R9"});
    scripted->replies = {{"", TErrorKind::NoAnswer}};
    Run({"query", "--out_trade_no", "S4"});      // a lost query leaves no open trade
    Pay("S5", {"--app-id", "2021000000000099"}); // another application's: left alone
    scripted->calls.clear();

    scripted->replies = {
        {QueryAnswer("S1", "TRADE_SUCCESS"), {}},
        {QueryAnswer("S2", "WAIT_BUYER_PAY"), {}},
        {SignedAnswer(
             "alipay_trade_fastpay_refund_query_response",
             R"({"code":"10000","msg":"Success","out_trade_no":"S3","out_request_no":"R9","refund_amount":"1.00","refund_status":"REFUND_SUCCESS"})"),
         {}},
    };
    const CliRun settle = Run({"settle"});
    EXPECT_EQ(settle.status, 0) << settle.err;
    const std::string left_alone =
        "S5: left alone (application 2021000000000099 at https://openapi.alipay.com/gateway.do)\n";
    EXPECT_EQ(settle.out, left_alone + "S1 (pay): TRADE_SUCCESS\nS2 (pay): WAIT_BUYER_PAY, still waiting\n"
                                       "refund R9 of S3: REFUND_SUCCESS\n");
    ASSERT_EQ(scripted->calls.size(), 3u);
    EXPECT_EQ(PostedField(scripted->calls[2].body, "method"), "alipay.trade.fastpay.refund.query");

    scripted->calls.clear();
    scripted->replies = {
        {QueryAnswer("S2", "WAIT_BUYER_PAY"), {}},
        {SignedAnswer("alipay_trade_cancel_response",
                      R"({"code":"10000","msg":"Success","action":"close","out_trade_no":"S2","retry_flag":"N"})"),
         {}},
    };
    const CliRun cancel = Run({"settle", "--cancel"});
    EXPECT_EQ(cancel.status, 0) << cancel.err;
    EXPECT_EQ(cancel.out, left_alone + "S2 (pay): WAIT_BUYER_PAY, cancelled (close)\n");
    const auto open = nlohmann::json::parse(Run({"history", "--unsettled", "--json"}).out);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["out_trade_no"], "S5");
    EXPECT_EQ(Run({"history", "--totals"}).out,
              "day       2024-03-05\npayments  1  8.80\nrefunds   1  1.00\nnet       7.80\n");
}

} // namespace
} // namespace f2fpay::testing
