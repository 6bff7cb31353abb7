// The sandbox answers as the gateway does where merchants are most surprised on their first day
// in production: timestamps read in Beijing time, the refund and cancel rules, error answers that
// echo fields of the request, the limits of amounts and of the common parameters.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Clock.h"
#include "SharedSandbox.h"
#include "WaitFlows.h"

namespace f2fpay::sandbox_tests {
namespace {

using namespace std::chrono_literals;

// Beijing time now moved by by: what a client whose clock (or zone) is off sends.
std::string StampOff(std::chrono::seconds by) {
    return FormatTimestamp(std::chrono::system_clock::now() + by);
}

std::set<std::string> MemberNames(const TJson& node) {
    std::set<std::string> names;
    for (const auto& [name, value] : node.items()) {
        names.insert(name);
    }
    return names;
}

class Fidelity : public SharedSandbox<> {
protected:
    TAliPay& client() {
        if (!client_) {
            client_ = MakeClient(sandbox());
        }
        return *client_;
    }
    TGatewayAnswer Post(const TFormFields& params) {
        return ReadAnswer(PostRaw(sandbox(), "/gateway.do", SignedBody(params, app_key())).body);
    }

    std::unique_ptr<TAliPay> client_;
};

TEST_F(Fidelity, ATimestampFarFromBeijingTimeIsServedAndLoggedOnTheBuyersPage) {
    // What a client on a UTC machine sent while it stamped local time: 8 hours early.
    const std::string early = StampOff(-8h);
    const TEnding ending = EndingOf([&] { return client().query(early, NewNumber("TS"), ""); });
    EXPECT_TRUE(ending.RefusedWith("ACQ.TRADE_NOT_EXIST")) << ending;
    const std::string close_enough = StampOff(-20min);
    EXPECT_TRUE(
        EndingOf([&] { return client().query(close_enough, NewNumber("TS"), ""); }).RefusedWith("ACQ.TRADE_NOT_EXIST"));
    const std::string page = sandbox().Get("/");
    const auto log = page.find("id=\"request-log\"");
    ASSERT_NE(log, std::string::npos) << page;
    EXPECT_NE(page.find("alipay.trade.query: timestamp " + early + " is 8 h 0 min behind Beijing time", log),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find(close_enough), std::string::npos);
}

TEST_F(Fidelity, RefundsFollowTheGatewaysRules) {
    const std::string order = NewNumber("RF");
    PayNow(client(), order, "1.00");
    auto refund = [&](const std::string& amount, const std::string& request_no) {
        return EndingOf([&] { return client().refund(RefundArgs(order, amount, request_no)); });
    };
    const struct {
        const char* what;
        const char* amount;
        const char* request_no;
        const char* sub_code; // "" for a refund made
        const char* fund_change;
        const char* refund_fee;
        const char* send_back_fee;
    } steps[] = {
        {"a partial refund without out_request_no", "0.30", "", "ACQ.REFUND_AMT_NOT_EQUAL_TOTAL", "", "0.00", "0.00"},
        {"a partial refund with out_request_no", "0.30", "R1", "", "Y", "0.30", "0.30"},
        {"the same request with another amount", "0.50", "R1", "ACQ.DISCORDANT_REPEAT_REQUEST", "", "0.00", "0.00"},
        {"the same request again", "0.30", "R1", "", "N", "0.30", "0.30"},
        {"more than the rest", "0.71", "R2", "ACQ.REASON_TRADE_REFUND_FEE_ERR", "", "0.00", "0.00"},
        {"the whole total after a partial refund", "1.00", "", "ACQ.REASON_TRADE_REFUND_FEE_ERR", "", "0.00", "0.00"},
        {"the rest", "0.70", "R2", "", "Y", "1.00", "0.70"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const TEnding ending = refund(step.amount, step.request_no);
        const TJson& answer = client().LastAnswer();
        if (*step.sub_code != '\0') {
            EXPECT_TRUE(ending.RefusedWith(step.sub_code)) << ending;
            // The refused refund echoes the order and zero amounts, as the gateway's answers do.
            EXPECT_EQ(MemberNames(answer), (std::set<std::string>{"code", "msg", "sub_code", "sub_msg", "out_trade_no",
                                                                  "refund_fee", "send_back_fee"}))
                << answer.dump();
            EXPECT_EQ(Member(answer, "out_trade_no"), order);
        } else {
            EXPECT_FALSE(ending.threw) << ending;
            EXPECT_EQ(Member(answer, "fund_change"), step.fund_change);
        }
        EXPECT_EQ(Member(answer, "refund_fee"), step.refund_fee);
        EXPECT_EQ(Member(answer, "send_back_fee"), step.send_back_fee);
    }
    EXPECT_EQ(ReadAnswer(client().PayResult().response).node_name, "alipay_trade_refund_response");

    // Without out_request_no a refund of the whole total is a full refund.
    const std::string whole = NewNumber("RW");
    PayNow(client(), whole, "2.50");
    ASSERT_TRUE(client().refund(RefundArgs(whole, "2.50", "")));
    ASSERT_TRUE(client().query(Now(), whole, ""));
    EXPECT_EQ(Member(client().LastAnswer(), "trade_status"), "TRADE_CLOSED");
}

TEST_F(Fidelity, ACancelAfterARefundIsRefused) {
    const std::string order = NewNumber("CR");
    PayNow(client(), order, "3.00");
    ASSERT_TRUE(client().refund(RefundArgs(order, "0.10", "R1")));
    const TEnding cancel = EndingOf([&] { return client().cancel(Now(), order, ""); });
    EXPECT_TRUE(cancel.RefusedWith("ACQ.REASON_TRADE_REFUND_FEE_ERR")) << cancel;
    EXPECT_EQ(cancel.gateway.sub_msg, "退款金额无效");
    ASSERT_TRUE(client().query(Now(), order, ""));
    EXPECT_EQ(Member(client().LastAnswer(), "trade_status"), "TRADE_SUCCESS");
}

// Which methods echo what of a refused request: a pay and a query out_trade_no and zero amounts,
// a refund out_trade_no and zero fees; the others nothing.
TEST_F(Fidelity, ErrorAnswersEchoTheRequestAsTheGatewaysDo) {
    const std::set<std::string> bare = {"code", "msg", "sub_code", "sub_msg"};
    std::set<std::string> with_amounts = bare;
    with_amounts.insert({"out_trade_no", "buyer_pay_amount", "invoice_amount", "point_amount", "receipt_amount"});
    const std::string unknown = NewNumber("UNK");
    const struct {
        const char* method;
        std::string biz;
        std::set<std::string> names;
    } cases[] = {
        {"alipay.trade.pay",
         R"({"out_trade_no":")" + NewNumber("EP") +
             R"(","scene":"bar_code","auth_code":"280000000000000020","total_amount":"1.00","subject":"s"})",
         with_amounts},
        {"alipay.trade.query", R"({"out_trade_no":")" + unknown + R"("})", with_amounts},
        {"alipay.trade.refund",
         R"({"out_trade_no":")" + unknown + R"(","refund_amount":"1.00"})",
         {"code", "msg", "sub_code", "sub_msg", "out_trade_no", "refund_fee", "send_back_fee"}},
        {"alipay.trade.precreate", R"({"out_trade_no":")" + unknown + R"(","total_amount":"x","subject":"s"})", bare},
        {"alipay.trade.fastpay.refund.query", R"({"out_trade_no":")" + unknown + R"(","out_request_no":"R"})", bare},
        {"alipay.trade.cancel", R"({"out_trade_no":")" + unknown + R"("})", bare},
        {"alipay.trade.close", R"({"out_trade_no":")" + unknown + R"("})", bare},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const TGatewayAnswer answer = Post(CommonParams(sandbox().app_id(), c.method, c.biz));
        EXPECT_EQ(answer.Code(), "40004") << answer.raw_node;
        EXPECT_EQ(MemberNames(answer.node), c.names) << answer.raw_node;
        if (c.names.count("point_amount") != 0) {
            EXPECT_EQ(Member(answer.node, "receipt_amount"), "0.00");
            EXPECT_EQ(Member(answer.node, "point_amount"), "0.00");
        }
        // The members after sub_msg come in the order of their names, as the gateway writes them.
        EXPECT_TRUE(answer.raw_node.starts_with(R"({"code":"40004","msg":"Business Failed","sub_code":)"))
            << answer.raw_node;
    }
}

TEST_F(Fidelity, AmountsOutsideTheLimitsExceedTheTotalFee) {
    const struct {
        const char* amount;
        const char* sub_code;
        const char* sub_msg;
    } cases[] = {
        {"100000000.01", "ACQ.TOTAL_FEE_EXCEED", "订单金额超过限额"},
        {"999999999999", "ACQ.TOTAL_FEE_EXCEED", "订单金额超过限额"},
        {"0.00", "ACQ.TOTAL_FEE_EXCEED", "订单金额超过限额"},
        {"0", "ACQ.TOTAL_FEE_EXCEED", "订单金额超过限额"},
        {"1.001", "ACQ.INVALID_PARAMETER", "参数无效：total_amount"},
        {"-1.00", "ACQ.INVALID_PARAMETER", "参数无效：total_amount"},
        {"一元", "ACQ.INVALID_PARAMETER", "参数无效：total_amount"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        const TEnding ending = EndingOf([&] { return client().Pay(PayArgs(NewNumber("LM"), c.amount)); });
        EXPECT_TRUE(ending.RefusedWith(c.sub_code)) << ending;
        EXPECT_EQ(ending.gateway.sub_msg, c.sub_msg);
    }
    const std::string order = NewNumber("LM");
    ASSERT_TRUE(client().Pay(PayArgs(order, "100000000.00")));
    EXPECT_TRUE(EndingOf([&] {
                    return client().refund(RefundArgs(order, "100000000.01", "R1"));
                }).RefusedWith("ACQ.TOTAL_FEE_EXCEED"));
}

TEST_F(Fidelity, VersionAndFormatAreRefusedAsTheGatewayDoes) {
    auto with = [&](const char* name, const char* value) {
        TFormFields params =
            CommonParams(sandbox().app_id(), "alipay.trade.query", R"({"out_trade_no":")" + NewNumber("VF") + R"("})");
        bool replaced = false;
        for (auto& [field, text] : params) {
            if (field == name) {
                text = value;
                replaced = true;
            }
        }
        if (!replaced) {
            params.emplace_back(name, value);
        }
        return Post(params);
    };
    const struct {
        const char* name;
        const char* value;
        const char* code;
        const char* sub_code;
    } cases[] = {
        {"version", "2.0", "40002", "isv.invalid-parameter"}, {"version", "1.0.0", "40002", "isv.invalid-parameter"},
        {"format", "XML", "40002", "isv.invalid-format"},     {"format", "JSON", "40004", "ACQ.TRADE_NOT_EXIST"},
        {"format", "json", "40004", "ACQ.TRADE_NOT_EXIST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        const TGatewayAnswer answer = with(c.name, c.value);
        EXPECT_EQ(answer.Code(), c.code) << answer.raw_node;
        EXPECT_EQ(answer.SubCode(), c.sub_code) << answer.raw_node;
    }
}

TEST_F(Fidelity, QueriesTellTheStoreNameAndTheBuyersType) {
    TPayArgs args = PayArgs(NewNumber("SN"), "6.00");
    args.store_id = "NJ_001";
    ASSERT_TRUE(client().Pay(args));
    ASSERT_TRUE(client().query(Now(), args.out_trade_no, ""));
    EXPECT_EQ(Member(client().LastAnswer(), "store_name"), "沙箱门店NJ_001");
    EXPECT_EQ(Member(client().LastAnswer(), "buyer_user_type"), "PRIVATE");
    const std::string plain = NewNumber("SN");
    PayNow(client(), plain, "6.00");
    ASSERT_TRUE(client().query(Now(), plain, ""));
    EXPECT_EQ(client().LastAnswer().count("store_name"), 0u);
}

// Sandboxes of their own: these tests move the clock or start with other options.

TEST(FidelityAlone, StrictTimestampRefusesWhatIsFarFromBeijingTime) {
    const SandboxProcess sandbox({"--strict-timestamp"});
    auto client = MakeClient(sandbox);
    const TEnding early = EndingOf([&] { return client->query(StampOff(-8h), NewNumber("ST"), ""); });
    EXPECT_TRUE(early.RefusedWith("isv.invalid-timestamp")) << early;
    EXPECT_EQ(early.gateway.sub_msg, "非法的时间戳参数");
    EXPECT_TRUE(EndingOf([&] {
                    return client->query(StampOff(40min), NewNumber("ST"), "");
                }).RefusedWith("isv.invalid-timestamp"));
    EXPECT_TRUE(EndingOf([&] {
                    return client->query(StampOff(-25min), NewNumber("ST"), "");
                }).RefusedWith("ACQ.TRADE_NOT_EXIST"));
    // The sandbox's clock moves the trades' time, not the clients': a real timestamp stays good.
    sandbox.AdvanceClock(std::chrono::hours(48));
    EXPECT_TRUE(EndingOf([&] { return client->query(Now(), NewNumber("ST"), ""); }).RefusedWith("ACQ.TRADE_NOT_EXIST"));
}

TEST(FidelityAlone, RefundsEndWithTheRefundPeriodAndCancelsWithTheDay) {
    const SandboxProcess sandbox({"--refund-days", "2"});
    auto client = MakeClient(sandbox);
    const std::string paid = NewNumber("FP");
    PayNow(*client, paid, "5.00");
    const std::string waiting = NewNumber("FW");
    TPayArgs args = PayArgs(waiting, "5.00", "咖啡", "280000000000000050");
    args.timeout_express = "15d";
    EXPECT_EQ(EndingOf([&] { return client->Pay(args); }).gateway.code, "10003");

    // The next day in Beijing time: a cancel is too late, refunds still go.
    sandbox.AdvanceClock(std::chrono::hours(24));
    const TEnding late = EndingOf([&] { return client->cancel(Now(), waiting, ""); });
    EXPECT_TRUE(late.RefusedWith("ACQ.TRADE_CANCEL_TIME_OUT")) << late;
    EXPECT_EQ(late.gateway.sub_msg, "超过撤销时间范围");
    EXPECT_TRUE(EndingOf([&] { return client->cancel(Now(), paid, ""); }).RefusedWith("ACQ.TRADE_CANCEL_TIME_OUT"));
    ASSERT_TRUE(client->refund(RefundArgs(paid, "1.00", "R1")));

    // The waiting flow: its cancel refused for good, it queries what the trade became.
    TWaitPolicy policy;
    policy.max_queries = 1;
    policy.cancel_attempts = 2;
    TPaymentFlow flow(*client, policy, SystemClock(), [](std::chrono::milliseconds) { return true; });
    TPayArgs again = args;
    again.timestamp = Now();
    const TFlowResult settled = flow.Pay(again);
    EXPECT_EQ(settled.outcome, TFlowOutcome::Unknown);
    EXPECT_NE(settled.reason.find("ACQ.TRADE_CANCEL_TIME_OUT"), std::string::npos) << settled.reason;
    EXPECT_EQ(ReadAnswer(client->PayResult().response).node_name, "alipay_trade_query_response");

    // Past the refund period the trade is finished: no more refunds.
    sandbox.AdvanceClock(std::chrono::hours(24));
    ASSERT_TRUE(client->query(Now(), paid, ""));
    EXPECT_EQ(Member(client->LastAnswer(), "trade_status"), "TRADE_FINISHED");
    const TEnding finished = EndingOf([&] { return client->refund(RefundArgs(paid, "1.00", "R2")); });
    EXPECT_TRUE(finished.RefusedWith("ACQ.TRADE_HAS_FINISHED")) << finished;
    // The refund made in time is still answered as it was.
    ASSERT_TRUE(client->refund(RefundArgs(paid, "1.00", "R1")));
    EXPECT_EQ(Member(client->LastAnswer(), "fund_change"), "N");
}

TEST(FidelityAlone, TheBuyersPageSaysWhereTheStateIsKept) {
    const SandboxProcess memory;
    EXPECT_NE(memory.Get("/").find("状态只保存在内存中"), std::string::npos);
    const SandboxProcess file({}, f2fpay::testing::TSandboxState::File);
    const std::string page = file.Get("/");
    EXPECT_NE(page.find("状态保存在 " + file.dir() + "/sandbox.sqlite 中"), std::string::npos) << page;
    EXPECT_EQ(page.find("内存"), std::string::npos);
}

} // namespace
} // namespace f2fpay::sandbox_tests
