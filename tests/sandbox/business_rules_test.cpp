// The sandbox's trade rules as a client meets them: which barcodes pay, which amounts are
// accepted, what a repeated or impossible operation answers, and that money is counted in
// whole cents.
#include <gtest/gtest.h>

#include "SharedSandbox.h"

namespace f2fpay::sandbox_tests {
namespace {

// Gives each test its own client, while the sandbox behind it is shared by the suite, so trades of
// earlier tests are still there. The helpers draw new numbers to keep tests apart. A test performs
// an operation, catches a refusal through EndingOf or FailureOf, then usually queries the trade to
// see whether the refusal left a mark. LastAnswer holds just the latest exchange, so a value
// needed later has to be copied before the next call.
class BusinessRules : public SharedSandbox<> {
protected:
    void SetUp() override { client_ = MakeClient(sandbox()); }
    TAliPay& client() { return *client_; }

    // Each call draws a new order number, so a test that wants to query or repeat the order must
    // keep the returned arguments.
    static TPayArgs Pay(const std::string& auth_code, const std::string& amount = "5.00") {
        return PayArgs(NewNumber("BR"), amount, "矿泉水", auth_code);
    }
    // The request number is new on each call, so two calls for one order are two separate refunds
    // and not a repeat of the first.
    static TRefundArgs Refund(const std::string& out_trade_no, const std::string& amount) {
        return RefundArgs(out_trade_no, amount, NewNumber("R"));
    }
    // This sends a query of its own and so replaces LastAnswer. For an order without a trade,
    // query throws, and the exception reaches the test.
    std::string Status(const std::string& out_trade_no) {
        EXPECT_TRUE(client().query(Now(), out_trade_no, ""));
        return Member(client().LastAnswer(), "trade_status");
    }

private:
    std::unique_ptr<TAliPay> client_;
};

TEST_F(BusinessRules, OnlyBarcodesOfSixteenToTwentyFourDigitsFromTwentyFiveToThirtyPay) {
    struct Case {
        std::string auth_code;
        bool pays;
    };
    // Each refused entry breaks a single rule. The last two are 18 characters long and begin with
    // 28, so only the letter or the space can be the reason for the refusal.
    const std::vector<Case> cases = {
        {"2500000000000000", true},           // 16 digits, lowest prefix
        {"301234567890123456789012", true},   // 24 digits, highest prefix
        {"281234567890123", false},           // 15 digits
        {"2812345678901234567890123", false}, // 25 digits
        {"241234567890123456", false},        // prefix 24
        {"311234567890123456", false},        // prefix 31
        {"28123456789012345a", false},        // not all digits
        {"28 123456789012345", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.auth_code);
        const TPayArgs args = Pay(c.auth_code);
        const TEnding paid = EndingOf([&] { return client().Pay(args); });
        if (c.pays) {
            EXPECT_FALSE(paid.threw) << paid;
            EXPECT_EQ(Status(args.out_trade_no), "TRADE_SUCCESS");
        } else {
            EXPECT_TRUE(paid.RefusedWith("ACQ.PAYMENT_AUTH_CODE_INVALID")) << paid;
            // A refused barcode must not leave a waiting or failed trade behind, so the order
            // number stays unknown to the gateway.
            EXPECT_EQ(FailureOf([&] { client().query(Now(), args.out_trade_no, ""); }),
                      "交易不存在(ACQ.TRADE_NOT_EXIST)");
        }
    }
}

TEST_F(BusinessRules, DocumentedBarcodesActOutTheRarerAnswers) {
    struct Case {
        std::string auth_code;
        std::string code;
        std::string sub_code;
    };
    // An empty sub_code marks an answer that carries none; the loop then checks the message
    // instead.
    const std::vector<Case> cases = {
        {"280000000000000020", "40004", "ACQ.BUYER_BALANCE_NOT_ENOUGH"},
        {"280000000000000030", "20000", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.auth_code);
        const TPayArgs args = Pay(c.auth_code);
        const TEnding paid = EndingOf([&] { return client().Pay(args); });
        // The client throws for these codes but still keeps the verified answer, so node can be
        // compared with what the exception carries.
        const TJson node = client().LastAnswer();
        EXPECT_EQ(Member(node, "code"), c.code) << client().PayResult().response;
        EXPECT_EQ(paid.kind, TErrorKind::GatewayCode) << paid;
        EXPECT_EQ(paid.gateway.code, c.code) << paid;
        if (!c.sub_code.empty()) {
            EXPECT_EQ(Member(node, "sub_code"), c.sub_code);
            EXPECT_TRUE(paid.RefusedWith(c.sub_code)) << paid;
        } else {
            EXPECT_EQ(Member(node, "msg"), "Service Currently Unavailable");
            EXPECT_TRUE(paid.threw);
        }
    }
}

TEST_F(BusinessRules, APaymentThatWaitsForTheBuyerEndsPaidOnceConfirmed) {
    const TPayArgs args = Pay("280000000000000010", "7.70");
    const TEnding waiting = EndingOf([&] { return client().Pay(args); });
    // Even a payment in progress ends in an exception, although the order now exists. A caller has
    // to look at code 10003 and query, not take the throw for a failed payment.
    EXPECT_EQ(waiting.kind, TErrorKind::GatewayCode) << waiting;
    const TJson node = client().LastAnswer();
    EXPECT_EQ(Member(node, "code"), "10003") << client().PayResult().response;
    // The leading space belongs to the expected text; trimming it would make the comparison fail.
    EXPECT_EQ(Member(node, "msg"), " order success pay inprocess");
    EXPECT_EQ(Status(args.out_trade_no), "WAIT_BUYER_PAY");
    // Not refundable while the buyer has not confirmed.
    EXPECT_TRUE(EndingOf([&] { return client().refund(Refund(args.out_trade_no, "1.00")); }).RefusedByTheTradeRules());

    // Confirmation goes by order number here, since a barcode payment has no qr_code to open.
    sandbox().BuyerConfirms(args.out_trade_no);
    EXPECT_EQ(Status(args.out_trade_no), "TRADE_SUCCESS");
    ASSERT_TRUE(client().query(Now(), args.out_trade_no, ""));
    EXPECT_EQ(Member(client().LastAnswer(), "total_amount"), "7.70");
}

TEST_F(BusinessRules, AnOrderPaysOnlyOnce) {
    const TPayArgs args = Pay(kGoodAuthCode, "3.00");
    ASSERT_TRUE(client().Pay(args));
    const std::string trade_no = Member(client().LastAnswer(), "trade_no");
    // Order number, barcode and amount stay the same and only the timestamp is renewed, so the
    // refusal can be laid to the order being paid already.
    TPayArgs again = args;
    again.timestamp = Now();
    EXPECT_TRUE(EndingOf([&] { return client().Pay(again); }).RefusedWith("ACQ.TRADE_HAS_SUCCESS"));
    ASSERT_TRUE(client().query(Now(), args.out_trade_no, ""));
    // The same trade number as before shows that the second attempt did not replace the first
    // trade.
    EXPECT_EQ(Member(client().LastAnswer(), "trade_no"), trade_no);
}

TEST_F(BusinessRules, AnInvalidAmountIsRefusedNamingItsField) {
    // One paid order takes all the bad refunds of the loop, so that the full refund at the end can
    // show whether any of them moved money.
    const std::string paid = NewNumber("BR");
    PayNow(client(), paid, "10.00");
    // Several of these would slip through a lenient number parser: strtod reads 1e2 as 100, 0x10
    // as 16, and stops after 1 in 1,00 and after 1.2 in 1.2.3.
    for (const std::string amount : {"1.234", "-1.00", "abc", "1e2", "1,00", "0x10", "1.2.3"}) {
        SCOPED_TRACE(amount);
        const TPayArgs pay = Pay(kGoodAuthCode, amount);
        TEnding refused = EndingOf([&] { return client().Pay(pay); });
        EXPECT_TRUE(refused.RefusedWith("ACQ.INVALID_PARAMETER")) << refused;
        // Payment and refund share the sub code, so only the field name in the message tells which
        // amount was refused.
        EXPECT_NE(refused.gateway.sub_msg.find("total_amount"), std::string::npos) << refused;

        refused = EndingOf([&] { return client().refund(Refund(paid, amount)); });
        EXPECT_TRUE(refused.RefusedWith("ACQ.INVALID_PARAMETER")) << refused;
        EXPECT_NE(refused.gateway.sub_msg.find("refund_amount"), std::string::npos) << refused;
    }
    // None of them touched the paid trade.
    EXPECT_EQ(Status(paid), "TRADE_SUCCESS");
    // Refunding the full 10.00 works only if nothing was refunded before; a single cent taken by
    // the loop would leave 9.99.
    ASSERT_TRUE(client().refund(Refund(paid, "10.00")));
    EXPECT_EQ(Member(client().LastAnswer(), "refund_fee"), "10.00");
}

TEST_F(BusinessRules, RefundsAddUpInWholeCents) {
    // 0.1 + 0.2 exceeds 0.3 in binary floating point; in cents it is exactly the total.
    const std::string order = NewNumber("BR");
    PayNow(client(), order, "0.30");
    // One decimal is accepted and means ten cents, so this leaves 0.20 for the next refund.
    ASSERT_TRUE(client().refund(Refund(order, "0.1")));
    ASSERT_TRUE(client().refund(Refund(order, "0.20"))) << client().PayResult().response;
    // refund_fee is the sum refunded so far, not the amount of this request: 0.10 + 0.20 = 0.30.
    EXPECT_EQ(Member(client().LastAnswer(), "refund_fee"), "0.30");
    EXPECT_EQ(Status(order), "TRADE_CLOSED");
}

TEST_F(BusinessRules, RefundQueryShowsRoyaltiesAndWhatItsOptionsAskFor) {
    const std::string order = NewNumber("BR");
    PayNow(client(), order, "20.00");
    TRefundArgs with_royalty = Refund(order, "5.00");
    with_royalty.royalty_type = "transfer";
    with_royalty.trans_in = "2088101126708402";
    with_royalty.amount = "1.50";
    ASSERT_TRUE(client().refund(with_royalty)) << client().PayResult().response;
    const TRefundArgs plain = Refund(order, "2.00");
    ASSERT_TRUE(client().refund(plain));

    // The trade has two refunds, and the request number selects the one with the royalty. The
    // client sends no query_options, so the two optional members must be absent.
    ASSERT_TRUE(client().fastpay_refund_query(Now(), order, "", with_royalty.out_request_no));
    TJson node = client().LastAnswer();
    ASSERT_TRUE(node["refund_royaltys"].is_array()) << node.dump();
    ASSERT_EQ(node["refund_royaltys"].size(), 1u);
    EXPECT_EQ(Member(node["refund_royaltys"][0], "refund_amount"), "1.50");
    EXPECT_EQ(Member(node["refund_royaltys"][0], "trans_in"), "2088101126708402");
    EXPECT_FALSE(node.contains("gmt_refund_pay")) << node.dump();
    EXPECT_FALSE(node.contains("refund_detail_item_list")) << node.dump();
    ASSERT_TRUE(client().fastpay_refund_query(Now(), order, "", plain.out_request_no));
    EXPECT_FALSE(client().LastAnswer().contains("refund_royaltys"));

    // query_options, which other clients send, adds the members it names.
    struct Case {
        std::string options;
        bool gmt_refund_pay;
        bool refund_detail_item_list;
    };
    for (const Case& c : std::vector<Case>{{R"(["gmt_refund_pay","refund_detail_item_list"])", true, true},
                                           {R"(["gmt_refund_pay"])", true, false},
                                           {"[]", false, false}}) {
        SCOPED_TRACE(c.options);
        // The options are already JSON and go in without quotes, so the last case ends in
        // "query_options":[]}. The text is complete before SignedBody signs it.
        const std::string biz = R"({"out_trade_no":")" + order + R"(","out_request_no":")" + plain.out_request_no +
                                R"(","query_options":)" + c.options + "}";
        const THttpAnswer http =
            PostRaw(sandbox(), "/gateway.do",
                    SignedBody(CommonParams(sandbox().app_id(), "alipay.trade.fastpay.refund.query", biz), app_key()));
        const TGatewayAnswer answer = ReadAnswer(http.body);
        EXPECT_EQ(answer.Code(), "10000") << http.body;
        EXPECT_EQ(Member(answer.node, "refund_amount"), "2.00");
        EXPECT_EQ(answer.node.contains("gmt_refund_pay"), c.gmt_refund_pay) << http.body;
        EXPECT_EQ(answer.node.contains("refund_detail_item_list"), c.refund_detail_item_list) << http.body;
    }
}

TEST_F(BusinessRules, RefundNeedsAPaidTrade) {
    EXPECT_EQ(FailureOf([&] { client().refund(Refund(NewNumber("BR"), "1.00")); }), "交易不存在(ACQ.TRADE_NOT_EXIST)");

    const TPrecreateArgs precreate = PrecreateArgs(NewNumber("BR"), "4.00", "待支付");
    ASSERT_TRUE(client().precreate(precreate));
    // Scanning is what creates the waiting trade. Without it the refund would fail with
    // ACQ.TRADE_NOT_EXIST, the case checked above, and not because the trade is unpaid.
    sandbox().BuyerScans(Member(client().LastAnswer(), "qr_code"));
    const TEnding refund = EndingOf([&] { return client().refund(Refund(precreate.out_trade_no, "1.00")); });
    EXPECT_TRUE(refund.RefusedByTheTradeRules()) << refund;
    EXPECT_EQ(Status(precreate.out_trade_no), "WAIT_BUYER_PAY");
}

} // namespace
} // namespace f2fpay::sandbox_tests
