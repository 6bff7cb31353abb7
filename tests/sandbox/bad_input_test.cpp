// Malformed requests posted raw: each gets an answer (an HTTP 4xx or a gateway error),
// none changes a trade, and the sandbox goes on serving.
#include <gtest/gtest.h>

#include "Charset.h"
#include "SharedSandbox.h"

namespace f2fpay::sandbox_tests {
namespace {

class BadInput : public SharedSandbox<> {
protected:
    void SetUp() override {
        client_ = MakeClient(sandbox());
        order_ = NewNumber("BAD");
        PayNow(*client_, order_, "10.00");
    }

    // A signed refund of the whole paid trade, with biz_content as given.
    TFormFields Refund(const std::string& biz_content, const std::string& charset = "utf-8") const {
        return CommonParams(sandbox().app_id(), "alipay.trade.refund", biz_content, charset);
    }
    std::string RefundAll() const {
        return R"({"out_trade_no":")" + order_ + R"(","refund_amount":"10.00","out_request_no":"X1"})";
    }
    // An answer that refuses: a 4xx status, or a gateway answer whose code is not 10000.
    static void ExpectRefused(const THttpAnswer& http) {
        ASSERT_TRUE(http.answered) << http.error;
        if (http.status >= 400 && http.status < 500) {
            return;
        }
        ASSERT_EQ(http.status, 200) << http.body.substr(0, 300);
        TGatewayAnswer answer = ReadAnswer(http.body);
        if (!answer.is_json) {
            answer = ReadAnswer(GbkToUtf8(http.body));
        }
        ASSERT_TRUE(answer.is_json) << http.body.substr(0, 300);
        EXPECT_NE(answer.Code(), "") << http.body.substr(0, 300);
        EXPECT_NE(answer.Code(), "10000") << http.body.substr(0, 300);
    }
    // The paid trade is untouched and the sandbox still answers genuine requests.
    void ExpectTradeUntouched() {
        ASSERT_TRUE(client_->query(Now(), order_, "")) << client_->PayResult().response;
        const TJson node = client_->LastAnswer();
        EXPECT_EQ(Member(node, "trade_status"), "TRADE_SUCCESS");
        ASSERT_TRUE(client_->fastpay_refund_query(Now(), order_, "", "X1"));
        EXPECT_FALSE(client_->LastAnswer().contains("refund_amount"));
    }

    std::unique_ptr<TAliPay> client_;
    std::string order_;
};

TEST_F(BadInput, EachMalformedRequestIsAnsweredAndChangesNothing) {
    struct Case {
        std::string name;
        std::string body;
        std::string content_type = "application/x-www-form-urlencoded;charset=utf-8";
    };
    const std::string genuine = SignedBody(Refund(RefundAll()), app_key());

    std::string broken_escape = genuine;
    broken_escape.replace(broken_escape.find("%7B"), 3, "%7"); // "%7%22..." : no two hex digits
    std::string truncated_escape = genuine + "%2";

    // Signed over the very bytes sent, so only the charset check can refuse them.
    TFormFields bad_utf8 =
        Refund(R"({"out_trade_no":")" + order_ +
               R"(","refund_amount":"10.00","out_request_no":"X1","refund_reason":")" + "\xff\xfe\xc3" + R"("})");
    TFormFields bad_gbk =
        Refund(R"({"out_trade_no":")" + order_ +
                   R"(","refund_amount":"10.00","out_request_no":"X1","refund_reason":")" + "\x81\x20\xff" + R"("})",
               "gbk");

    std::string many = genuine;
    for (int i = 0; i < 5000; ++i) {
        many += "&p" + std::to_string(i) + "=" + std::to_string(i);
    }
    TFormFields many_signed = Refund(RefundAll());
    for (int i = 0; i < 3000; ++i) {
        many_signed.emplace_back("extra" + std::to_string(i), "v");
    }

    const std::vector<Case> cases = {
        {"body over 1 MiB", genuine + "&pad=" + std::string(1024 * 1024 + 16, 'a')},
        {"broken %-escape", broken_escape},
        {"%-escape cut at the end", truncated_escape},
        {"bytes invalid in utf-8", SignedBodyOfBytes(bad_utf8, app_key())},
        {"bytes invalid in gbk", SignedBodyOfBytes(bad_gbk, app_key()),
         "application/x-www-form-urlencoded;charset=gbk"},
        {"biz_content not JSON",
         SignedBody(Refund(R"({"out_trade_no":")" + order_ + R"(",refund_amount:10})"), app_key())},
        {"biz_content a JSON array", SignedBody(Refund(R"(["out_trade_no","refund_amount"])"), app_key())},
        {"biz_content empty", SignedBody(Refund(""), app_key())},
        {"thousands of unsigned parameters", many},
        {"thousands of signed parameters, amount not a number",
         SignedBody(
             [&] {
                 TFormFields p = many_signed;
                 p[1].second = R"({"out_trade_no":")" + order_ + R"(","refund_amount":"ten","out_request_no":"X1"})";
                 return p;
             }(),
             app_key())},
        {"charset neither utf-8 nor gbk", SignedBody(Refund(RefundAll(), "latin1"), app_key())},
        {"empty body", ""},
        {"no form at all", "\x01\x02\x03 not a form \xff"},
        {"names without values", "app_id&method&sign&biz_content"},
        {"multipart form instead of url-encoded",
         "--b\r\nContent-Disposition: form-data; name=\"biz_content\"\r\n\r\n" + RefundAll() + "\r\n--b--\r\n",
         "multipart/form-data; boundary=b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(PostRaw(sandbox(), "/gateway.do", c.body, c.content_type));
        ExpectTradeUntouched();
    }
}

TEST_F(BadInput, AParameterSentTwiceCannotSmuggleAnUnsignedValue) {
    // The signature covers a refund of one cent; a second biz_content asks for everything.
    TFormFields params =
        Refund(R"({"out_trade_no":")" + order_ + R"(","refund_amount":"0.01","out_request_no":"SMALL"})");
    const std::string body = SignedBody(params, app_key()) + "&" + EncodeForm({{"biz_content", RefundAll()}});
    const THttpAnswer http = PostRaw(sandbox(), "/gateway.do", body);
    ASSERT_TRUE(http.answered) << http.error;

    ASSERT_TRUE(client_->fastpay_refund_query(Now(), order_, "", "X1"));
    EXPECT_FALSE(client_->LastAnswer().contains("refund_amount")) << client_->PayResult().response;
    ASSERT_TRUE(client_->query(Now(), order_, ""));
    EXPECT_EQ(Member(client_->LastAnswer(), "trade_status"), "TRADE_SUCCESS");
}

} // namespace
} // namespace f2fpay::sandbox_tests
