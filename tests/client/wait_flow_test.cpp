// The waiting flows over a scripted gateway and a fake clock: each script is the gateway's answers
// in order; the test checks the outcome, the exchanges made and the time waited.
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AliPay.h"
#include "FormCodec.h"
#include "QrCodeLife.h"
#include "SignatureCodec.h"
#include "TestPki.h"
#include "WaitFlows.h"

namespace f2fpay {
namespace {

using namespace std::chrono_literals;
using testing::TestKeys;

constexpr const char* kTimestamp = "2024-01-31 23:59:59";

std::string GatewaySign(const std::string& bytes) {
    static const TPKey key = LoadKey(TKeyKind::Private, TestKeys().gateway.private_file);
    return Base64Encode(RsaSign(key.get(), TDigest::Sha256, bytes));
}

// One answer of the script: the method it answers and the node, or a transport failure.
struct TScripted {
    std::string method;                     // "pay", "query", "cancel", "precreate"
    std::string node{};                     // the answer node's members, without braces
    TErrorKind failure = TErrorKind::Other; // used when node is empty
    bool forged = false;                    // signed over other bytes: the signature does not verify
};

TScripted Answer(std::string method, std::string node) {
    return {std::move(method), std::move(node)};
}
TScripted Forged(std::string method, std::string node) {
    return {std::move(method), std::move(node), TErrorKind::Other, true};
}
TScripted Lost(std::string method) {
    return {std::move(method), "", TErrorKind::NoAnswer};
}
TScripted Unreachable(std::string method) {
    return {std::move(method), "", TErrorKind::NotSent};
}

TScripted Status(const std::string& trade_status) {
    return Answer(
        "query",
        R"("code":"10000","msg":"Success","out_trade_no":"A1","trade_no":"2024013122001","trade_status":")" +
            trade_status +
            R"(","total_amount":"12.34","receipt_amount":"12.34","buyer_pay_amount":"12.34","buyer_logon_id":"159****5620")");
}
TScripted NotExist() {
    return Answer("query",
                  R"("code":"40004","msg":"Business Failed","sub_code":"ACQ.TRADE_NOT_EXIST","sub_msg":"交易不存在")");
}
TScripted Cancelled(const std::string& action) {
    return Answer("cancel", R"("code":"10000","msg":"Success","out_trade_no":"A1","retry_flag":"N","action":")" +
                                action + R"(")");
}
TScripted CancelRetry() {
    return Answer(
        "cancel",
        R"("code":"40004","msg":"Business Failed","sub_code":"ACQ.SYSTEM_ERROR","sub_msg":"系统错误","retry_flag":"Y")");
}
TScripted WaitingForBuyer() {
    return Answer("pay", R"("code":"10003","msg":"order success pay inprocess","out_trade_no":"A1")");
}

// Answers each post with the next scripted answer, checking that the method is the one scripted.
class ScriptedGateway : public ITransport {
public:
    explicit ScriptedGateway(std::vector<TScripted> script) : script_(script.begin(), script.end()) {}

    std::string Post(const std::string&, const std::string&, const std::string& body) override {
        const TFormFields fields = *ParseForm(body);
        std::string method, biz_content;
        for (const auto& [name, value] : fields) {
            if (name == "method") {
                method = value;
            } else if (name == "biz_content") {
                biz_content = value;
            }
        }
        posted.push_back(method.substr(method.rfind('.') + 1));
        biz_contents.push_back(biz_content);
        if (script_.empty()) {
            ADD_FAILURE() << "unscripted " << method;
            throw EAliPayError("unscripted", TErrorKind::NotSent);
        }
        const TScripted next = script_.front();
        script_.pop_front();
        EXPECT_EQ(posted.back(), next.method);
        if (next.node.empty()) {
            throw EAliPayError("connection lost", next.failure);
        }
        const std::string node = "{" + next.node + "}";
        std::string node_name = method;
        std::replace(node_name.begin(), node_name.end(), '.', '_');
        return "{\"" + node_name + "_response\":" + node + ",\"sign\":\"" +
               GatewaySign(next.forged ? node + " " : node) + "\"}";
    }
    bool finished() const { return script_.empty(); }

    std::vector<std::string> posted;
    std::vector<std::string> biz_contents;

private:
    std::deque<TScripted> script_;
};

struct FlowRun {
    TFlowResult result;
    std::vector<std::string> posted;
    std::vector<std::string> biz_contents;
    std::vector<TFlowStepKind> steps;
    std::chrono::milliseconds slept{0};
};

// Runs a flow against the script with a fake clock that the flow's sleeps move forward.
// abort_after_sleeps: the caller ends the wait once this much sleeping was done (0: never).
FlowRun RunFlow(std::vector<TScripted> script, bool qr, std::chrono::milliseconds abort_after = 0ms,
                const std::string& qr_code_timeout_express = "") {
    auto gateway = std::make_shared<ScriptedGateway>(std::move(script));
    TAliPay client("2021000000000001", TestKeys().app.private_file, TestKeys().gateway.public_file, "utf-8", "RSA2",
                   "1.0", TClientSettings{}, gateway);
    FlowRun run;
    auto now = std::chrono::system_clock::time_point{} + 1000h;
    std::unique_ptr<TPaymentFlow> flow;
    flow = std::make_unique<TPaymentFlow>(
        client, TWaitPolicy{}, [&] { return now; },
        [&](std::chrono::milliseconds duration) {
            now += duration;
            run.slept += duration;
            if (abort_after > 0ms && run.slept >= abort_after) {
                flow->Abort();
            }
            return true;
        },
        [&](const TFlowStep& step) {
            if (step.kind != TFlowStepKind::Waiting) {
                run.steps.push_back(step.kind);
            }
        });
    run.result = qr ? flow->Precreate({.timestamp = kTimestamp,
                                       .out_trade_no = "A1",
                                       .total_amount = "12.34",
                                       .subject = "s",
                                       .qr_code_timeout_express = qr_code_timeout_express})
                    : flow->Pay({.timestamp = kTimestamp,
                                 .out_trade_no = "A1",
                                 .auth_code = "280000000000000010",
                                 .subject = "s",
                                 .total_amount = "12.34"});
    EXPECT_TRUE(gateway->finished()) << "the flow stopped before the script's end";
    run.posted = gateway->posted;
    run.biz_contents = gateway->biz_contents;
    return run;
}

using Posted = std::vector<std::string>;

TEST(WaitFlowTest, PaymentOutcomesFollowTheGatewaysRule) {
    struct Case {
        const char* what;
        std::vector<TScripted> script;
        TFlowOutcome outcome;
        Posted posted;
        std::chrono::milliseconds slept;
        bool refunded = false;
    };
    const TScripted paid = Answer(
        "pay",
        R"("code":"10000","msg":"Success","out_trade_no":"A1","trade_no":"2024013122001","total_amount":"12.34")");
    const std::vector<Case> cases = {
        {"paid at once", {paid}, TFlowOutcome::Paid, {"pay"}, 0ms},
        {"buyer confirms on the third query",
         {WaitingForBuyer(), Status("WAIT_BUYER_PAY"), Status("WAIT_BUYER_PAY"), Status("TRADE_SUCCESS")},
         TFlowOutcome::Paid,
         {"pay", "query", "query", "query"},
         15s},
        {"buyer never confirms: cancelled after five queries",
         {WaitingForBuyer(), Status("WAIT_BUYER_PAY"), Status("WAIT_BUYER_PAY"), Status("WAIT_BUYER_PAY"),
          Status("WAIT_BUYER_PAY"), Status("WAIT_BUYER_PAY"), Cancelled("close")},
         TFlowOutcome::NotPaid,
         {"pay", "query", "query", "query", "query", "query", "cancel"},
         25s},
        {"lost answer of a payment that went through",
         {Lost("pay"), Status("TRADE_SUCCESS")},
         TFlowOutcome::Paid,
         {"pay", "query"},
         5s},
        {"system error, then the trade does not exist yet, then paid",
         {Answer(
              "pay",
              R"("code":"20000","msg":"Service Currently Unavailable","sub_code":"isp.unknow-error","sub_msg":"系统繁忙")"),
          NotExist(), Status("TRADE_SUCCESS")},
         TFlowOutcome::Paid,
         {"pay", "query", "query"},
         10s},
        {"balance short: refused at once, nothing queried",
         {Answer(
             "pay",
             R"("code":"40004","msg":"Business Failed","sub_code":"ACQ.BUYER_BALANCE_NOT_ENOUGH","sub_msg":"买家余额不足")")},
         TFlowOutcome::NotPaid,
         {"pay"},
         0ms},
        {"closed while waiting",
         {WaitingForBuyer(), Status("TRADE_CLOSED")},
         TFlowOutcome::NotPaid,
         {"pay", "query"},
         5s},
        {"cancel asked to retry, then refunds a late payment",
         {Lost("pay"), Lost("query"), Lost("query"), Lost("query"), Lost("query"), Lost("query"), CancelRetry(),
          Cancelled("refund")},
         TFlowOutcome::NotPaid,
         {"pay", "query", "query", "query", "query", "query", "cancel", "cancel"},
         27s,
         true},
        {"the gateway cannot be reached to settle it",
         {Lost("pay"), Unreachable("query"), Unreachable("query"), Unreachable("query"), Unreachable("query"),
          Unreachable("query"), Unreachable("cancel"), Unreachable("cancel"), Unreachable("cancel")},
         TFlowOutcome::Unknown,
         {"pay", "query", "query", "query", "query", "query", "cancel", "cancel", "cancel"},
         29s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FlowRun run = RunFlow(c.script, false);
        EXPECT_EQ(run.result.outcome, c.outcome);
        EXPECT_EQ(run.posted, c.posted);
        EXPECT_EQ(run.slept, c.slept);
        EXPECT_EQ(run.result.refunded, c.refunded);
        EXPECT_EQ(run.result.out_trade_no, "A1");
        EXPECT_FALSE(run.result.last_answer.empty() && c.outcome != TFlowOutcome::Unknown);
    }
}

// Answers whose signature does not verify settle nothing and are not kept as the flow's answer,
// which a front end would show or print.
TEST(WaitFlowTest, AnAnswerThatDoesNotVerifyIsNotTheFlowsAnswer) {
    const std::string paid =
        R"("code":"10000","msg":"Success","out_trade_no":"A1","trade_no":"2024013122001","trade_status":"TRADE_SUCCESS")";
    const FlowRun run = RunFlow({Forged("pay", paid), Forged("query", paid), Forged("query", paid),
                                 Forged("query", paid), Forged("query", paid), Forged("query", paid),
                                 Forged("cancel", paid), Forged("cancel", paid), Forged("cancel", paid)},
                                false);
    EXPECT_EQ(run.result.outcome, TFlowOutcome::Unknown);
    EXPECT_EQ(run.result.last_answer, "");
}

TEST(WaitFlowTest, PaidResultCarriesTheSettlingQuerysAmounts) {
    const FlowRun run = RunFlow({WaitingForBuyer(), Status("TRADE_SUCCESS")}, false);
    EXPECT_EQ(run.result.trade_no, "2024013122001");
    EXPECT_EQ(run.result.total_amount, "12.34");
    EXPECT_EQ(run.result.buyer_logon_id, "159****5620");
    EXPECT_NE(run.result.last_answer.find("TRADE_SUCCESS"), std::string::npos);
    EXPECT_EQ(run.steps, (std::vector{TFlowStepKind::WaitingForBuyer, TFlowStepKind::Queried}));
}

TEST(WaitFlowTest, APaymentNeverSentIsTheCallersToReport) {
    auto gateway = std::make_shared<ScriptedGateway>(std::vector{Unreachable("pay")});
    TAliPay client("2021000000000001", TestKeys().app.private_file, TestKeys().gateway.public_file, "utf-8", "RSA2",
                   "1.0", TClientSettings{}, gateway);
    TPaymentFlow flow(client, {}, {}, [](auto) { return true; });
    try {
        flow.Pay(
            {.timestamp = kTimestamp, .out_trade_no = "A1", .auth_code = "28", .subject = "s", .total_amount = "1"});
        FAIL() << "no exception";
    } catch (const EAliPayError& e) {
        EXPECT_EQ(e.kind(), TErrorKind::NotSent);
    }
}

TEST(WaitFlowTest, AbortEndsTheWaitAtOnceWithACancel) {
    const FlowRun run = RunFlow({WaitingForBuyer(), Status("WAIT_BUYER_PAY"), Cancelled("close")}, false, 7s);
    EXPECT_EQ(run.posted, (Posted{"pay", "query", "cancel"}));
    EXPECT_TRUE(run.result.aborted);
    EXPECT_TRUE(run.result.cancelled);
    EXPECT_EQ(run.result.outcome, TFlowOutcome::NotPaid);
}

TEST(WaitFlowTest, QrOrderWaitsForTheScanAndLimitsTheCodesLife) {
    const FlowRun run =
        RunFlow({Answer("precreate",
                        R"("code":"10000","msg":"Success","out_trade_no":"A1","qr_code":"https:\/\/qr.example\/x")"),
                 NotExist(), Status("WAIT_BUYER_PAY"), Status("TRADE_SUCCESS")},
                true);
    EXPECT_EQ(run.result.outcome, TFlowOutcome::Paid);
    EXPECT_EQ(run.result.qr_code, "https://qr.example/x");
    EXPECT_EQ(run.steps, (std::vector{TFlowStepKind::QrReady, TFlowStepKind::Queried, TFlowStepKind::Queried,
                                      TFlowStepKind::Queried}));
    // Five queries five seconds apart: the code lives one whole minute.
    EXPECT_NE(run.biz_contents.front().find(R"("qr_code_timeout_express":"1m")"), std::string::npos)
        << run.biz_contents.front();
}

// "Not paid" is said of a QR order only once its code can no longer be paid: the wait runs past
// the code's life (and a margin) however short it was asked to be; ended early while nobody
// scanned the code, the outcome stays open until the code expires, since no cancel can close it.
TEST(WaitFlowTest, AQrOrderIsNotPaidOnlyOnceItsCodeHasExpired) {
    const TScripted precreated =
        Answer("precreate", R"("code":"10000","msg":"Success","out_trade_no":"A1","qr_code":"x")");
    const TScripted cancel_not_exist = Answer(
        "cancel", R"("code":"40004","msg":"Business Failed","sub_code":"ACQ.TRADE_NOT_EXIST","sub_msg":"交易不存在")");
    auto queries = [](int count, const TScripted& answer) { return std::vector<TScripted>(count, answer); };
    auto script = [](std::vector<std::vector<TScripted>> parts) {
        std::vector<TScripted> all;
        for (auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    struct Case {
        const char* what;
        std::vector<TScripted> script;
        std::chrono::milliseconds abort_after;
        TFlowOutcome outcome;
        std::chrono::milliseconds slept;
        bool cancelled;
        bool code_open;
        std::string qr_code_timeout_express = "";
    };
    const std::vector<Case> cases = {
        // 1m and the 10 s margin: 14 queries 5 s apart, where the 25 s wait asked for 5.
        {"nobody scans: not paid once the code's minute and the margin have passed",
         script({{precreated}, queries(14, NotExist())}), 0ms, TFlowOutcome::NotPaid, 70s, false, false},
        {"the buyer pays after the 25 s the wait asked for",
         script({{precreated}, queries(7, NotExist()), {Status("TRADE_SUCCESS")}}), 0ms, TFlowOutcome::Paid, 40s, false,
         false},
        {"scanned and never paid: cancelled once the code has expired",
         script({{precreated}, queries(14, Status("WAIT_BUYER_PAY")), {Cancelled("close")}}), 0ms,
         TFlowOutcome::NotPaid, 70s, true, false},
        {"a longer code life lengthens the wait", script({{precreated}, queries(26, NotExist())}), 0ms,
         TFlowOutcome::NotPaid, 130s, false, false, "2m"},
        {"ended early, nobody scanned: open until the code expires",
         script({{precreated}, queries(1, NotExist()), {cancel_not_exist}}), 7s, TFlowOutcome::Unknown, 7s, false,
         true},
        {"ended early, scanned: the cancel closes the trade",
         script({{precreated}, queries(1, Status("WAIT_BUYER_PAY")), {Cancelled("close")}}), 7s, TFlowOutcome::NotPaid,
         7s, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FlowRun run = RunFlow(c.script, true, c.abort_after, c.qr_code_timeout_express);
        EXPECT_EQ(run.result.outcome, c.outcome);
        EXPECT_EQ(run.slept, c.slept);
        EXPECT_EQ(run.result.cancelled, c.cancelled);
        EXPECT_EQ(run.result.code_open, c.code_open);
        ASSERT_TRUE(run.result.payable_until.has_value());
        // The flow's clock began at 1000 h; the code is payable for its life and the margin.
        const auto life = c.qr_code_timeout_express.empty() ? 60s : 120s;
        EXPECT_EQ(*run.result.payable_until, std::chrono::system_clock::time_point{} + 1000h + life + 10s);
        if (c.code_open) {
            EXPECT_EQ(run.result.reason,
                      "not scanned; the code stays payable until " + ClockTimeText(*run.result.payable_until));
        }
    }
}

TEST(WaitFlowTest, CodeLifeOfEachFormTheGatewayTakes) {
    const auto now = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 15h; // 23:00 in Beijing
    EXPECT_EQ(QrCodeLife("1m", now), 60s);
    EXPECT_EQ(QrCodeLife("90m", now), 90min);
    EXPECT_EQ(QrCodeLife("2h", now), 2h);
    EXPECT_EQ(QrCodeLife("15d", now), std::chrono::days(15));
    EXPECT_EQ(QrCodeLife("1c", now), 1h); // until midnight in Beijing
    EXPECT_EQ(QrCodeLife("", now), 2h);   // the gateway's default
    for (const char* refused : {"0m", "16d", "1.5h", "m", "5s", "01m", "1x"}) {
        EXPECT_EQ(QrCodeLife(refused, now), std::nullopt) << refused;
    }
}

TEST(WaitFlowTest, PolicyForAWaitCountsWholeIntervals) {
    EXPECT_EQ(TWaitPolicy::ForWait(25s).max_queries, 5);
    EXPECT_EQ(TWaitPolicy::ForWait(26s).max_queries, 6);
    EXPECT_EQ(TWaitPolicy::ForWait(0s).max_queries, 1);
}

} // namespace
} // namespace f2fpay
