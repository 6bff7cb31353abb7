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
        EXPECT_EQ(Member(answer.node, "sub_msg"), "参数无效：" + parameter);
    }
    // The paid trade is untouched: no refund was made.
    void ExpectNothingRefunded() {
        ASSERT_TRUE(client_->query(Now(), order_, "")) << client_->PayResult().response;
        EXPECT_EQ(Member(client_->LastAnswer(), "trade_status"), "TRADE_SUCCESS");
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

// A member named twice in one object is refused by the name that holds it, not taken last.
TEST_F(HostileInput, AMemberNamedTwiceIsRefusedNamingTheParameter) {
    struct Case {
        std::string name;
        std::string method;
        std::string biz_content;
        std::string parameter;
    };
    const std::vector<Case> cases = {
        {"refund_amount twice", "alipay.trade.refund", Refund(R"(,"out_request_no":"DUP1","refund_amount":"9.00")"),
         "refund_amount"},
        {"a royalty's amount twice", "alipay.trade.refund",
         Refund(R"(,"out_request_no":"DUP2","refund_royalty_parameters":[{"amount":"1.00","amount":"2.00"}])"),
         "refund_royalty_parameters"},
        {"out_trade_no twice", "alipay.trade.query",
         R"({"out_trade_no":"NOSUCHORDER","out_trade_no":")" + order_ + R"("})", "out_trade_no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectInvalid(Post(c.method, c.biz_content), c.parameter);
        ExpectNothingRefunded();
    }
    // The same names once each are taken.
    EXPECT_EQ(Post("alipay.trade.query", R"({"out_trade_no":")" + order_ + R"("})").Code(), "10000");
}

std::string Repeated(const std::string& text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) {
        repeated += text;
    }
    return repeated;
}

TEST_F(HostileInput, FieldsOutsideTheGatewaysLengthsAndFormsAreRefusedByName) {
    struct Case {
        std::string name;
        std::string method;
        std::string members;   // the members besides a fresh out_trade_no (and a barcode for pay)
        std::string parameter; // empty: accepted
    };
    const std::string pay = R"(,"scene":"bar_code","auth_code":")" + std::string(kGoodAuthCode) + R"(")";
    const std::string order = R"(,"total_amount":"1.00","subject":"S")";
    const std::string refund = R"("trade_no":"","out_trade_no":")" + order_ + R"(","refund_amount":"0.01")";
    const std::vector<Case> cases = {
        {"subject of 256 characters (768 bytes)", "alipay.trade.pay",
         pay + R"(,"total_amount":"1.00","subject":")" + Repeated("题", 256) + R"(")", ""},
        {"subject of 257 characters", "alipay.trade.pay",
         pay + R"(,"total_amount":"1.00","subject":")" + Repeated("题", 257) + R"(")", "subject"},
        {"subject of 300 KB", "alipay.trade.pay",
         pay + R"(,"total_amount":"1.00","subject":")" + std::string(300000, 's') + R"(")", "subject"},
        {"subject with a NUL", "alipay.trade.pay", pay + R"(,"total_amount":"1.00","subject":"a\u0000b")", "subject"},
        {"subject with an escape sequence", "alipay.trade.pay",
         pay + R"(,"total_amount":"1.00","subject":"\u001b[31mred")", "subject"},
        {"body of 128 characters", "alipay.trade.pay", pay + order + R"(,"body":")" + Repeated("体", 128) + R"(")", ""},
        {"body of 129 characters", "alipay.trade.pay", pay + order + R"(,"body":")" + std::string(129, 'b') + R"(")",
         "body"},
        {"store_id of 33 characters", "alipay.trade.pay",
         pay + order + R"(,"store_id":")" + std::string(33, '1') + R"(")", "store_id"},
        {"total_amount the JSON number 1e2", "alipay.trade.pay", pay + R"(,"total_amount":1e2,"subject":"S")",
         "total_amount"},
        {"total_amount the JSON number 1E2", "alipay.trade.pay", pay + R"(,"total_amount":1E2,"subject":"S")",
         "total_amount"},
        {"total_amount the JSON number 1.000", "alipay.trade.pay", pay + R"(,"total_amount":1.000,"subject":"S")",
         "total_amount"},
        {"total_amount the JSON number 88.88", "alipay.trade.pay", pay + R"(,"total_amount":88.88,"subject":"S")", ""},
        {"total_amount the JSON number 100", "alipay.trade.pay", pay + R"(,"total_amount":100,"subject":"S")", ""},
        {"total_amount the text 1e2", "alipay.trade.pay", pay + R"(,"total_amount":"1e2","subject":"S")",
         "total_amount"},
        {"discountable_amount the JSON number 5e-1", "alipay.trade.pay", pay + order + R"(,"discountable_amount":5e-1)",
         "discountable_amount"},
        {"out_request_no of 64 characters", "alipay.trade.refund",
         "}" + refund + R"(,"out_request_no":")" + std::string(64, 'r') + R"(")", ""},
        {"out_request_no of 65 characters", "alipay.trade.refund",
         "}" + refund + R"(,"out_request_no":")" + std::string(65, 'r') + R"(")", "out_request_no"},
        {"refund_reason of 257 characters", "alipay.trade.refund",
         "}" + refund + R"(,"out_request_no":"RR","refund_reason":")" + std::string(257, 'x') + R"(")",
         "refund_reason"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refund names the paid trade; its case starts with "}" to leave the fresh number out.
        const std::string biz = c.members.rfind('}', 0) == 0
                                    ? "{" + c.members.substr(1) + "}"
                                    : R"({"out_trade_no":")" + NewNumber("F") + R"(")" + c.members + "}";
        const TGatewayAnswer answer = Post(c.method, biz);
        if (c.parameter.empty()) {
            EXPECT_EQ(answer.Code(), "10000") << answer.raw_node.substr(0, 300);
        } else {
            ExpectInvalid(answer, c.parameter);
        }
    }
}

TEST_F(HostileInput, OrderNumbersAreAtMostSixtyFourLettersDigitsAndUnderscores) {
    struct Case {
        std::string out_trade_no;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"Az_09", true},
        {std::string(64, 'N'), true},
        {std::string(65, 'N'), false},
        {std::string(200000, 'N'), false},
        {"with-hyphen", false},
        {"with space", false},
        {"订单1", false},
        {R"(nul\u0000)", false},
        {"dot.ted", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out_trade_no.substr(0, 70));
        const TGatewayAnswer answer =
            Post("alipay.trade.pay", R"({"out_trade_no":")" + c.out_trade_no + R"(","scene":"bar_code","auth_code":")" +
                                         kGoodAuthCode + R"(","total_amount":"1.00","subject":"S"})");
        if (c.accepted) {
            EXPECT_EQ(answer.Code(), "10000") << answer.raw_node.substr(0, 300);
        } else {
            ExpectInvalid(answer, "out_trade_no");
        }
        // The same rule holds where an order number names a trade to look up.
        const TGatewayAnswer query = Post("alipay.trade.query", R"({"out_trade_no":")" + c.out_trade_no + R"("})");
        if (c.accepted) {
            EXPECT_EQ(query.Code(), "10000") << query.raw_node.substr(0, 300);
        } else {
            ExpectInvalid(query, "out_trade_no");
        }
    }
}

} // namespace
} // namespace f2fpay::sandbox_tests
