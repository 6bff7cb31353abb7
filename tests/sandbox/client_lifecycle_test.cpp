// TAliPay against a running sandbox: every operation and the trade life cycles, in each
// request charset with each sign type, with Chinese texts on the way in and out.
#include <regex>

#include <gtest/gtest.h>

#include "SharedSandbox.h"

namespace f2fpay::sandbox_tests {
namespace {

class ClientLifecycle : public SharedSandbox<::testing::TestWithParam<TClientKind>> {
protected:
    void SetUp() override { client_ = MakeClient(sandbox(), GetParam()); }
    TAliPay& client() { return *client_; }

    TJson Query(const std::string& out_trade_no, const std::string& trade_no = {}) {
        EXPECT_TRUE(client().query(Now(), out_trade_no, trade_no));
        return client().LastAnswer();
    }
    TRefundArgs Refund(const std::string& out_trade_no, const std::string& amount, const std::string& request_no) {
        TRefundArgs args = RefundArgs(out_trade_no, amount, request_no);
        args.refund_reason = "顾客退货";
        return args;
    }
    // Precreates an order of amount and returns its qr_code.
    std::string Precreate(const std::string& out_trade_no, const std::string& amount) {
        EXPECT_TRUE(client().precreate(PrecreateArgs(out_trade_no, amount, "扫码点餐 牛肉面")));
        return Member(client().LastAnswer(), "qr_code");
    }

private:
    std::unique_ptr<TAliPay> client_;
};

TEST_P(ClientLifecycle, BarcodePayThenRefundsThenRefundQuery) {
    const std::string order = NewNumber("PAY");
    TPayArgs pay = PayArgs(order, "88.88", "测试商品：龙井茶 250g");
    pay.store_id = "杭州西湖店";
    ASSERT_TRUE(client().Pay(pay)) << client().PayResult().response;

    const TJson paid = client().LastAnswer();
    const std::string trade_no = Member(paid, "trade_no");
    EXPECT_EQ(Member(paid, "code"), "10000");
    EXPECT_EQ(Member(paid, "out_trade_no"), order);
    // 28 digits, the date of payment first.
    EXPECT_TRUE(std::regex_match(trade_no, std::regex(R"(\d{28})"))) << trade_no;
    const std::string paid_on = Member(paid, "gmt_payment"); // yyyy-MM-dd HH:mm:ss
    EXPECT_EQ(trade_no.substr(0, 8), paid_on.substr(0, 4) + paid_on.substr(5, 2) + paid_on.substr(8, 2)) << paid_on;
    EXPECT_TRUE(std::regex_match(Member(paid, "buyer_logon_id"), std::regex(R"(\d{3}\*{4}\d{4})")))
        << Member(paid, "buyer_logon_id");
    EXPECT_TRUE(std::regex_match(Member(paid, "buyer_user_id"), std::regex(R"(2088\d{12})")))
        << Member(paid, "buyer_user_id");
    EXPECT_EQ(Member(paid, "total_amount"), "88.88");
    EXPECT_EQ(Member(paid, "receipt_amount"), "88.88");
    EXPECT_EQ(Member(paid, "buyer_pay_amount"), "88.88");
    ASSERT_TRUE(paid["fund_bill_list"].is_array()) << paid.dump();
    ASSERT_EQ(paid["fund_bill_list"].size(), 1u);
    EXPECT_EQ(Member(paid["fund_bill_list"][0], "fund_channel"), "ALIPAYACCOUNT");
    EXPECT_EQ(Member(paid["fund_bill_list"][0], "amount"), "88.88");

    // Found by either number, with the store as it was sent.
    for (const auto& [by_order, by_trade] : {std::pair{order, std::string()}, std::pair{std::string(), trade_no}}) {
        const TJson found = Query(by_order, by_trade);
        EXPECT_EQ(Member(found, "trade_status"), "TRADE_SUCCESS");
        EXPECT_EQ(Member(found, "trade_no"), trade_no);
        EXPECT_EQ(Member(found, "out_trade_no"), order);
        EXPECT_EQ(Member(found, "total_amount"), "88.88");
        EXPECT_EQ(Member(found, "store_id"), "杭州西湖店");
        EXPECT_EQ(Member(found, "buyer_logon_id"), Member(paid, "buyer_logon_id"));
        EXPECT_FALSE(Member(found, "send_pay_date").empty()) << found.dump();
        EXPECT_EQ(found["fund_bill_list"], paid["fund_bill_list"]);
    }

    const std::string first = NewNumber("R");
    ASSERT_TRUE(client().refund(Refund(order, "10.01", first))) << client().PayResult().response;
    TJson refunded = client().LastAnswer();
    EXPECT_EQ(Member(refunded, "refund_fee"), "10.01");
    EXPECT_EQ(Member(refunded, "fund_change"), "Y");
    EXPECT_EQ(Member(refunded, "trade_no"), trade_no);
    EXPECT_EQ(Member(refunded, "out_trade_no"), order);
    EXPECT_FALSE(Member(refunded, "gmt_refund_pay").empty());

    // The same request number again returns the same refund without moving money.
    ASSERT_TRUE(client().refund(Refund(order, "10.01", first)));
    refunded = client().LastAnswer();
    EXPECT_EQ(Member(refunded, "refund_fee"), "10.01");
    EXPECT_EQ(Member(refunded, "fund_change"), "N");

    // One cent beyond the rest is refused and changes nothing.
    EXPECT_EQ(FailureOf([&] { client().refund(Refund(order, "78.88", NewNumber("R"))); }),
              "退款金额无效(ACQ.REASON_TRADE_REFUND_FEE_ERR)");

    ASSERT_TRUE(client().fastpay_refund_query(Now(), order, "", first));
    TJson asked = client().LastAnswer();
    EXPECT_EQ(Member(asked, "refund_status"), "REFUND_SUCCESS");
    EXPECT_EQ(Member(asked, "refund_amount"), "10.01");
    EXPECT_EQ(Member(asked, "total_amount"), "88.88");
    EXPECT_EQ(Member(asked, "out_request_no"), first);

    // An unknown request number: success without refund fields.
    ASSERT_TRUE(client().fastpay_refund_query(Now(), "", trade_no, NewNumber("R")));
    asked = client().LastAnswer();
    EXPECT_FALSE(asked.contains("refund_status")) << asked.dump();
    EXPECT_FALSE(asked.contains("refund_amount")) << asked.dump();

    // Refunding the whole rest closes the trade; nothing more can be refunded.
    ASSERT_TRUE(client().refund(Refund(order, "78.87", NewNumber("R"))));
    EXPECT_EQ(Member(client().LastAnswer(), "refund_fee"), "88.88");
    EXPECT_EQ(Member(Query(order), "trade_status"), "TRADE_CLOSED");
    EXPECT_TRUE(
        EndingOf([&] { return client().refund(Refund(order, "0.01", NewNumber("R"))); }).RefusedByTheTradeRules());
}

TEST_P(ClientLifecycle, PrecreateScanAndPayOnTheBuyerPage) {
    const std::string order = NewNumber("QR");
    const std::string qr_code = Precreate(order, "25.50");
    EXPECT_EQ(qr_code.rfind(sandbox().base_url() + "/qr/", 0), 0u) << qr_code;
    // The gateway writes every slash escaped, and the client verified that form.
    EXPECT_NE(client().PayResult().response.find(R"(https:\/\/127.0.0.1)"), std::string::npos)
        << client().PayResult().response;

    // Not scanned yet: the trade does not exist.
    EXPECT_EQ(FailureOf([&] { client().query(Now(), order, ""); }), "交易不存在(ACQ.TRADE_NOT_EXIST)");

    sandbox().BuyerScans(qr_code);
    EXPECT_EQ(Member(Query(order), "trade_status"), "WAIT_BUYER_PAY");

    sandbox().BuyerPays(qr_code);
    const TJson paid = Query(order);
    EXPECT_EQ(Member(paid, "trade_status"), "TRADE_SUCCESS");
    EXPECT_EQ(Member(paid, "total_amount"), "25.50");
    EXPECT_TRUE(std::regex_match(Member(paid, "trade_no"), std::regex(R"(20\d{26})"))) << paid.dump();
}

TEST_P(ClientLifecycle, CloseOnlyAWaitingTrade) {
    const std::string order = NewNumber("CL");
    const std::string qr_code = Precreate(order, "9.90");
    EXPECT_EQ(FailureOf([&] { client().close(Now(), order, "", "收银员01"); }), "交易不存在(ACQ.TRADE_NOT_EXIST)");

    sandbox().BuyerScans(qr_code);
    ASSERT_TRUE(client().close(Now(), order, "", "收银员01")) << client().PayResult().response;
    EXPECT_EQ(Member(Query(order), "trade_status"), "TRADE_CLOSED");
    EXPECT_EQ(FailureOf([&] { client().close(Now(), order, ""); }), "交易状态不合法(ACQ.TRADE_STATUS_ERROR)");

    const std::string paid_order = NewNumber("CL");
    PayNow(client(), paid_order, "1.00");
    EXPECT_EQ(FailureOf([&] { client().close(Now(), paid_order, ""); }), "交易状态不合法(ACQ.TRADE_STATUS_ERROR)");
    EXPECT_EQ(Member(Query(paid_order), "trade_status"), "TRADE_SUCCESS");
}

TEST_P(ClientLifecycle, CancelClosesAnUnpaidTradeAndRefundsAPaidOne) {
    const std::string unpaid = NewNumber("CA");
    sandbox().BuyerScans(Precreate(unpaid, "12.00"));
    ASSERT_TRUE(client().cancel(Now(), unpaid, "")) << client().PayResult().response;
    TJson cancelled = client().LastAnswer();
    EXPECT_EQ(Member(cancelled, "action"), "close");
    EXPECT_EQ(Member(cancelled, "retry_flag"), "N");
    EXPECT_EQ(Member(Query(unpaid), "trade_status"), "TRADE_CLOSED");

    const std::string paid = NewNumber("CA");
    const std::string trade_no = PayNow(client(), paid, "12.00");
    ASSERT_TRUE(client().cancel(Now(), "", trade_no)) << client().PayResult().response;
    cancelled = client().LastAnswer();
    EXPECT_EQ(Member(cancelled, "action"), "refund");
    EXPECT_EQ(Member(cancelled, "retry_flag"), "N");
    EXPECT_EQ(Member(cancelled, "trade_no"), trade_no);
    EXPECT_EQ(Member(Query(paid), "trade_status"), "TRADE_CLOSED");
    // The cancel refunded everything: no cent is left to refund.
    EXPECT_TRUE(
        EndingOf([&] { return client().refund(Refund(paid, "0.01", NewNumber("R"))); }).RefusedByTheTradeRules());
}

INSTANTIATE_TEST_SUITE_P(CharsetAndSignType, ClientLifecycle,
                         ::testing::Values(TClientKind{"utf-8", "RSA2"}, TClientKind{"utf-8", "RSA"},
                                           TClientKind{"gbk", "RSA2"}, TClientKind{"gbk", "RSA"}),
                         [](const auto& info) {
                             return (info.param.charset == "gbk" ? std::string("Gbk") : std::string("Utf8")) +
                                    info.param.sign_type;
                         });

} // namespace
} // namespace f2fpay::sandbox_tests
