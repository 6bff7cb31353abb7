// Hostile business input in genuinely signed requests: nesting far deeper than any trade
// method takes, and fields outside the gateway's documented lengths and forms. Each is
// answered 40004 ACQ.INVALID_PARAMETER naming the parameter, and the sandbox goes on serving.
#include <gtest/gtest.h>

#include "SharedSandbox.h"

namespace f2fpay::sandbox_tests {
namespace {

class HostileInput : public SharedSandbox<> {
protected:
    void SetUp() override {
        client_ = MakeClient(sandbox());
        order_ = NewNumber("HOSTILE");
        PayNow(*client_, order_, "10.00");
    }

    // Posts a signed request of method with biz_content as given; the answer read.
    TGatewayAnswer Post(const std::string& method, const std::string& biz_content) const {
        const THttpAnswer http = PostRaw(sandbox(), "/gateway.do",
                                         SignedBody(CommonParams(sandbox().app_id(), method, biz_content), app_key()));
        EXPECT_TRUE(http.answered) << http.error;
        EXPECT_EQ(http.status, 200) << http.body.substr(0, 300);
        return ReadAnswer(http.body);
    }
    static void ExpectInvalid(const TGatewayAnswer& answer, const std::string& parameter) {
        ASSERT_TRUE(answer.is_json);
        EXPECT_EQ(answer.Code(), "40004") << answer.raw_node.substr(0, 300);
        EXPECT_EQ(answer.SubCode(), "ACQ.INVALID_PARAMETER");
        EXPECT_EQ(Member(answer.node, "sub_msg"), "参数有误：" + parameter);
    }
    // The paid trade is untouched: no refund was made.
    void ExpectNothingRefunded() {
        ASSERT_TRUE(client_->query(Now(), order_, "")) << client_->PayResult().response;
        EXPECT_EQ(Member(AnswerNode(*client_, "alipay_trade_query_response"), "trade_status"), "TRADE_SUCCESS");
    }
    std::string Refund(const std::string& extra_members) const {
        return R"({"out_trade_no":")" + order_ + R"(","refund_amount":"1.00")" + extra_members + "}";
    }

    std::unique_ptr<TAliPay> client_;
    std::string order_;
};

std::string Nested(int levels, const std::string& inner = "") {
    return std::string(static_cast<std::size_t>(levels), '[') + inner +
           std::string(static_cast<std::size_t>(levels), ']');
}

TEST_F(HostileInput, NestingDeeperThanSixtyFourLevelsIsRefusedNamingTheParameter) {
    struct Case {
        std::string name;
        std::string method;
        std::string biz_content;
        std::string parameter; // empty: accepted
    };
    const std::string query = R"({"out_trade_no":")" + order_ + R"(","extra":)";
    std::string deep_objects;
    for (int i = 0; i < 40000; ++i) {
        deep_objects += R"({"a":)";
    }
    deep_objects += "1" + std::string(40000, '}');
    const std::vector<Case> cases = {
        {"100,000 nested arrays in refund_royalty_parameters", "alipay.trade.refund",
         Refund(R"(,"out_request_no":"DEEP1","refund_royalty_parameters":[{"amount":"1.00","x":)" + Nested(100000) +
                "}]"),
         "refund_royalty_parameters"},
        {"40,000 nested objects in a member no method reads", "alipay.trade.refund",
         Refund(R"(,"out_request_no":"DEEP2","extra":)" + deep_objects), "extra"},
        {"biz_content itself 100,000 arrays deep", "alipay.trade.refund", Nested(100000), "biz_content"},
        {"65 levels with the object", "alipay.trade.query", query + Nested(64) + "}", "extra"},
        {"64 levels with the object", "alipay.trade.query", query + Nested(63, "1") + "}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TGatewayAnswer answer = Post(c.method, c.biz_content);
        if (c.parameter.empty()) {
            EXPECT_EQ(answer.Code(), "10000") << answer.raw_node.substr(0, 300);
        } else {
            ExpectInvalid(answer, c.parameter);
        }
        ExpectNothingRefunded();
    }
}

} // namespace
} // namespace f2fpay::sandbox_tests
