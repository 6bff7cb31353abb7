// Requests of the seven operations: biz_content texts, sign content, form body, and the
// argument checks that stop a call before anything is signed or sent.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "AliPay.h"
#include "FakeTransport.h"
#include "FormCodec.h"
#include "TestPki.h"

namespace f2fpay {
namespace {

using testing::FakeTransport;
using testing::TestKeys;

constexpr const char* kAppId = "2021000000000001";
constexpr const char* kTimestamp = "2024-01-31 23:59:59";

std::string NodeName(std::string method) {
    for (char& c : method) {
        if (c == '.') {
            c = '_';
        }
    }
    return method + "_response";
}

class RequestTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    TAliPay client{kAppId,   TestKeys().app.private_file, TestKeys().gateway.public_file, "utf-8", "RSA2", "1.0", {},
                   transport};
};

using Call = std::function<bool(TAliPay&)>;

struct RequestCase {
    const char* name;
    Call call;
    const char* method;
    std::string biz_content;
};

const TPayArgs kPayRequired{.timestamp = kTimestamp,
                            .out_trade_no = "20240131235959001",
                            .auth_code = "287654321098765432",
                            .subject = "Coffee",
                            .total_amount = "12.50"};

TPayArgs PayWith(std::function<void(TPayArgs&)> change) {
    TPayArgs args = kPayRequired;
    change(args);
    return args;
}

const TPrecreateArgs kPrecreateRequired{
    .timestamp = kTimestamp, .out_trade_no = "20240131235959002", .total_amount = "0.01", .subject = "Tea"};

TPrecreateArgs PrecreateWith(std::function<void(TPrecreateArgs&)> change) {
    TPrecreateArgs args = kPrecreateRequired;
    change(args);
    return args;
}

const TRefundArgs kRefundRequired{.timestamp = kTimestamp, .trade_no = "T1", .refund_amount = "1.00"};

TRefundArgs RefundWith(std::function<void(TRefundArgs&)> change) {
    TRefundArgs args = kRefundRequired;
    change(args);
    return args;
}

// Calls of the three long operations with the required arguments changed by change.
Call PayCall(std::function<void(TPayArgs&)> change) {
    return [change](TAliPay& c) { return c.Pay(PayWith(change)); };
}
Call PrecreateCall(std::function<void(TPrecreateArgs&)> change) {
    return [change](TAliPay& c) { return c.precreate(PrecreateWith(change)); };
}
Call RefundCall(std::function<void(TRefundArgs&)> change) {
    return [change](TAliPay& c) { return c.refund(RefundWith(change)); };
}

const std::vector<RequestCase>& RequestCases() {
    static const std::vector<RequestCase> cases = {
        {"query out_trade_no only", [](TAliPay& c) { return c.query(kTimestamp, "A1", ""); }, "alipay.trade.query",
         R"({"out_trade_no":"A1"})"},
        {"query trade_no only", [](TAliPay& c) { return c.query(kTimestamp, "", "T1"); }, "alipay.trade.query",
         R"({"trade_no":"T1"})"},
        {"query both", [](TAliPay& c) { return c.query(kTimestamp, "A1", "T1"); }, "alipay.trade.query",
         R"({"out_trade_no":"A1","trade_no":"T1"})"},
        {"cancel", [](TAliPay& c) { return c.cancel(kTimestamp, "A1", "T1"); }, "alipay.trade.cancel",
         R"({"out_trade_no":"A1","trade_no":"T1"})"},
        {"close with operator", [](TAliPay& c) { return c.close(kTimestamp, "A1", "T1", "op7"); }, "alipay.trade.close",
         R"({"out_trade_no":"A1","trade_no":"T1","operator_id":"op7"})"},
        {"close without operator", [](TAliPay& c) { return c.close(kTimestamp, "A1", "T1"); }, "alipay.trade.close",
         R"({"out_trade_no":"A1","trade_no":"T1"})"},
        {"pay required only", [](TAliPay& c) { return c.Pay(kPayRequired); }, "alipay.trade.pay",
         R"({"out_trade_no":"20240131235959001","scene":"bar_code","auth_code":"287654321098765432",)"
         R"("subject":"Coffee","total_amount":"12.50"})"},
        {"pay every member", PayCall([](TPayArgs& a) {
             a.product_code = "FACE_TO_FACE_PAYMENT";
             a.buyer_id = "b";
             a.seller_id = "s";
             a.trans_currency = "USD";
             a.settle_currency = "CNY";
             a.discountable_amount = "1.00";
             a.body = "order";
             a.goods_id = "g1";
             a.goods_name = "Bean";
             a.quantity = "2";
             a.price = "6.25";
             a.goods_category = "cat";
             a.categories_tree = "tree";
             a.goods_body = "goods";
             a.show_url = "http://x/y";
             a.operator_id = "op";
             a.store_id = "st";
             a.terminal_id = "te";
             a.timeout_express = "90m";
         }),
         "alipay.trade.pay",
         R"({"out_trade_no":"20240131235959001","scene":"bar_code","auth_code":"287654321098765432",)"
         R"("product_code":"FACE_TO_FACE_PAYMENT","subject":"Coffee","buyer_id":"b","seller_id":"s",)"
         R"("total_amount":"12.50","trans_currency":"USD","settle_currency":"CNY","discountable_amount":"1.00",)"
         R"("body":"order","goods_detail":[{"goods_id":"g1","goods_name":"Bean","quantity":"2","price":"6.25",)"
         R"("goods_category":"cat","categories_tree":"tree","body":"goods","show_url":"http://x/y"}],)"
         R"("operator_id":"op","store_id":"st","terminal_id":"te","timeout_express":"90m"})"},
        {"pay goods group last", PayCall([](TPayArgs& a) {
             a.goods_id = "g1";
             a.goods_name = "Bean";
             a.quantity = "2";
             a.price = "6.25";
         }),
         "alipay.trade.pay",
         R"({"out_trade_no":"20240131235959001","scene":"bar_code","auth_code":"287654321098765432",)"
         R"("subject":"Coffee","total_amount":"12.50",)"
         R"("goods_detail":[{"goods_id":"g1","goods_name":"Bean","quantity":"2","price":"6.25"}]})"},
        {"pay goods extras alone are dropped", PayCall([](TPayArgs& a) {
             a.goods_category = "cat";
             a.show_url = "http://x";
         }),
         "alipay.trade.pay",
         R"({"out_trade_no":"20240131235959001","scene":"bar_code","auth_code":"287654321098765432",)"
         R"("subject":"Coffee","total_amount":"12.50"})"},
        {"pay spaces count as present", PayCall([](TPayArgs& a) { a.body = "  "; }), "alipay.trade.pay",
         R"({"out_trade_no":"20240131235959001","scene":"bar_code","auth_code":"287654321098765432",)"
         R"("subject":"Coffee","total_amount":"12.50","body":"  "})"},
        {"pay escapes quote backslash and controls, keeps slash and Chinese",
         [](TAliPay& c) {
             return c.Pay(
                 PayWith([](TPayArgs& a) { a.subject = std::string("咖啡 \"a\\b\"/\t\n\r\b\f\x01\x1f") + '\0'; }));
         },
         "alipay.trade.pay",
         R"({"out_trade_no":"20240131235959001","scene":"bar_code","auth_code":"287654321098765432",)"
         R"("subject":"咖啡 \"a\\b\"/\t\n\r\b\f\u0001\u001F\u0000","total_amount":"12.50"})"},
        {"precreate required only", [](TAliPay& c) { return c.precreate(kPrecreateRequired); },
         "alipay.trade.precreate", R"({"out_trade_no":"20240131235959002","total_amount":"0.01","subject":"Tea"})"},
        {"precreate member order differs from parameter order", PrecreateCall([](TPrecreateArgs& a) {
             a.seller_id = "s";
             a.discountable_amount = "0.01";
             a.body = "b";
             a.goods_id = "g";
             a.goods_name = "n";
             a.quantity = "1";
             a.price = "0.01";
             a.goods_body = "gb";
             a.operator_id = "op";
             a.store_id = "st";
             a.terminal_id = "te";
             a.timeout_express = "5m";
             a.merchant_order_no = "m1";
             a.qr_code_timeout_express = "2m";
         }),
         "alipay.trade.precreate",
         R"({"out_trade_no":"20240131235959002","seller_id":"s","total_amount":"0.01","discountable_amount":"0.01",)"
         R"("subject":"Tea","body":"b","goods_detail":[{"goods_id":"g","goods_name":"n","quantity":"1",)"
         R"("price":"0.01","body":"gb"}],"operator_id":"op","store_id":"st","terminal_id":"te",)"
         R"("timeout_express":"5m","merchant_order_no":"m1","qr_code_timeout_express":"2m"})"},
        {"precreate show_url alone is dropped", PrecreateCall([](TPrecreateArgs& a) { a.show_url = "http://x"; }),
         "alipay.trade.precreate", R"({"out_trade_no":"20240131235959002","total_amount":"0.01","subject":"Tea"})"},
        {"refund trade_no only", RefundCall([](TRefundArgs&) {}), "alipay.trade.refund",
         R"({"trade_no":"T1","refund_amount":"1.00"})"},
        {"refund reason before request number", RefundCall([](TRefundArgs& a) {
             a.out_trade_no = "A1";
             a.trade_no = "T1";
             a.refund_amount = "1.00";
             a.out_request_no = "R1";
             a.refund_reason = "broken";
         }),
         "alipay.trade.refund",
         R"({"out_trade_no":"A1","trade_no":"T1","refund_amount":"1.00","refund_reason":"broken",)"
         R"("out_request_no":"R1"})"},
        {"refund royalty desc only", RefundCall([](TRefundArgs& a) { a.desc = "back"; }), "alipay.trade.refund",
         R"({"trade_no":"T1","refund_amount":"1.00","refund_royalty_parameters":[{"desc":"back"}]})"},
        {"refund goods body alone is dropped", RefundCall([](TRefundArgs& a) { a.goods_body = "gb"; }),
         "alipay.trade.refund", R"({"trade_no":"T1","refund_amount":"1.00"})"},
        {"refund every member", RefundCall([](TRefundArgs& a) {
             a.out_trade_no = "A1";
             a.trade_no = "T1";
             a.refund_amount = "1.00";
             a.out_request_no = "R1";
             a.refund_currency = "CNY";
             a.refund_reason = "r";
             a.operator_id = "op";
             a.store_id = "st";
             a.terminal_id = "te";
             a.goods_id = "g";
             a.goods_name = "n";
             a.quantity = "1";
             a.price = "1.00";
             a.goods_category = "c";
             a.categories_tree = "t";
             a.goods_body = "gb";
             a.show_url = "u";
             a.royalty_type = "transfer";
             a.trans_out = "o";
             a.trans_out_type = "ot";
             a.trans_in = "i";
             a.trans_in_type = "it";
             a.amount = "0.10";
             a.amount_percentage = "10";
             a.desc = "d";
         }),
         "alipay.trade.refund",
         R"({"out_trade_no":"A1","trade_no":"T1","refund_amount":"1.00","refund_currency":"CNY",)"
         R"("refund_reason":"r","out_request_no":"R1","operator_id":"op","store_id":"st","terminal_id":"te",)"
         R"("goods_detail":[{"goods_id":"g","goods_name":"n","quantity":"1","price":"1.00","goods_category":"c",)"
         R"("categories_tree":"t","body":"gb","show_url":"u"}],"refund_royalty_parameters":[{)"
         R"("royalty_type":"transfer","trans_out":"o","trans_out_type":"ot","trans_in":"i","trans_in_type":"it",)"
         R"("amount":"0.10","amount_percentage":"10","desc":"d"}]})"},
        {"refund query two members", [](TAliPay& c) { return c.fastpay_refund_query(kTimestamp, "", "T1", "R1"); },
         "alipay.trade.fastpay.refund.query", R"({"trade_no":"T1","out_request_no":"R1"})"},
        {"refund query every member",
         [](TAliPay& c) { return c.fastpay_refund_query(kTimestamp, "A1", "T1", "R1", "2088"); },
         "alipay.trade.fastpay.refund.query",
         R"({"out_trade_no":"A1","trade_no":"T1","out_request_no":"R1","org_pid":"2088"})"},
    };
    return cases;
}

TEST_F(RequestTest, EveryOperationSignsAndPostsItsBizContent) {
    for (const RequestCase& c : RequestCases()) {
        SCOPED_TRACE(c.name);
        transport->calls.clear();
        transport->answer = testing::SignedAnswer(NodeName(c.method), R"({"code":"10000"})");
        ASSERT_TRUE(c.call(client));

        const std::string content = std::string("app_id=") + kAppId + "&biz_content=" + c.biz_content +
                                    "&charset=utf-8&method=" + c.method + "&sign_type=RSA2&timestamp=" + kTimestamp +
                                    "&version=1.0";
        const TPayResult& result = client.PayResult();
        EXPECT_EQ(result.request, content + "&sign=" + result.sign);
        EXPECT_EQ(result.sign.size(), 344u);
        EXPECT_EQ(result.response, transport->answer);

        ASSERT_EQ(transport->calls.size(), 1u);
        EXPECT_EQ(transport->calls[0].url, kProductionGateway);
        EXPECT_EQ(transport->calls[0].content_type, "application/x-www-form-urlencoded; charset=utf-8");
        const auto form = ParseForm(transport->calls[0].body);
        ASSERT_TRUE(form);
        const TFormFields expected = {
            {"app_id", kAppId},    {"biz_content", c.biz_content}, {"charset", "utf-8"},      {"method", c.method},
            {"sign", result.sign}, {"sign_type", "RSA2"},          {"timestamp", kTimestamp}, {"version", "1.0"}};
        EXPECT_EQ(*form, expected);
    }
}

TEST_F(RequestTest, FormBodyIsEncodedByteForByte) {
    transport->answer = "";
    ASSERT_FALSE(client.query(kTimestamp, "单号 1", ""));
    ASSERT_EQ(transport->calls.size(), 1u);
    EXPECT_EQ(transport->calls[0].body,
              "app_id=2021000000000001&biz_content=%7B%22out_trade_no%22%3A%22%E5%8D%95%E5%8F%B7+1%22%7D"
              "&charset=utf-8&method=alipay.trade.query&sign=" +
                  testing::FormEncodedBase64(client.PayResult().sign) +
                  "&sign_type=RSA2&timestamp=2024-01-31+23%3A59%3A59&version=1.0");
}

TEST(RequestGbkTest, FormBodyCarriesGbkBytes) {
    auto transport = std::make_shared<FakeTransport>();
    TAliPay client(kAppId, TestKeys().app.private_file, TestKeys().gateway.public_file, "gbk", "RSA", "1.0", {},
                   transport);
    ASSERT_FALSE(client.query(kTimestamp, "单号", ""));
    ASSERT_EQ(transport->calls.size(), 1u);
    EXPECT_EQ(transport->calls[0].content_type, "application/x-www-form-urlencoded; charset=gbk");
    EXPECT_NE(transport->calls[0].body.find("biz_content=%7B%22out_trade_no%22%3A%22%B5%A5%BA%C5%22%7D"),
              std::string::npos)
        << transport->calls[0].body;
    // What the caller sees stays UTF-8.
    EXPECT_NE(client.PayResult().request.find(R"({"out_trade_no":"单号"})"), std::string::npos);
}

struct CheckCase {
    const char* name;
    Call call;
    const char* message;
};

TEST_F(RequestTest, FailedChecksStopBeforeAnythingIsSignedOrSent) {
    const std::vector<CheckCase> cases = {
        {"query all empty", [](TAliPay& c) { return c.query("", "", ""); }, "timestamp(发送请求的时间)为空"},
        {"query no trade", [](TAliPay& c) { return c.query(kTimestamp, "", ""); },
         "out_trade_no(商户订单号)或trade_no(支付宝交易号)都为空"},
        {"cancel no trade", [](TAliPay& c) { return c.cancel(kTimestamp, "", ""); },
         "out_trade_no(商户订单号)或trade_no(支付宝交易号)都为空"},
        {"close operator only", [](TAliPay& c) { return c.close(kTimestamp, "", "", "op"); },
         "out_trade_no(商户订单号)或trade_no(支付宝交易号)都为空"},
        {"pay all empty", [](TAliPay& c) { return c.Pay({}); }, "timestamp(发送请求的时间)为空"},
        {"pay no order", [](TAliPay& c) { return c.Pay({.timestamp = kTimestamp}); }, "out_trade_no(商户订单号)为空"},
        {"pay no auth code", PayCall([](TPayArgs& a) { a.auth_code.clear(); }), "auth_code(授权码)为空"},
        {"pay no subject nor amount", PayCall([](TPayArgs& a) {
             a.subject.clear();
             a.total_amount.clear();
         }),
         "subject(订单标题)为空"},
        {"pay no amount", PayCall([](TPayArgs& a) { a.total_amount.clear(); }), "total_amount(订单总金额)为空"},
        {"pay goods name without id", PayCall([](TPayArgs& a) { a.goods_name = "n"; }), "goods_id(商品编号)为空"},
        {"pay goods without name", PayCall([](TPayArgs& a) {
             a.goods_id = "g";
             a.quantity = "1";
             a.price = "1";
         }),
         "goods_name(商品名称)为空"},
        {"pay goods without quantity", PayCall([](TPayArgs& a) {
             a.goods_id = "g";
             a.goods_name = "n";
         }),
         "quantity(商品数量)为空"},
        {"pay goods without price", PayCall([](TPayArgs& a) {
             a.goods_id = "g";
             a.goods_name = "n";
             a.quantity = "1";
         }),
         "price(商品单价)为空"},
        {"pay main checks before goods",
         [](TAliPay& c) {
             return c.Pay({.timestamp = kTimestamp, .out_trade_no = "1", .auth_code = "2", .goods_name = "n"});
         },
         "subject(订单标题)为空"},
        {"precreate amount before subject", PrecreateCall([](TPrecreateArgs& a) {
             a.total_amount.clear();
             a.subject.clear();
         }),
         "total_amount(订单总金额)为空"},
        {"precreate no subject", PrecreateCall([](TPrecreateArgs& a) { a.subject.clear(); }), "subject(订单标题)为空"},
        {"precreate goods name without id", PrecreateCall([](TPrecreateArgs& a) { a.goods_name = "n"; }),
         "goods_id(商品编号)为空"},
        {"refund all empty", [](TAliPay& c) { return c.refund({}); }, "timestamp(发送请求的时间)为空"},
        {"refund no trade nor amount", [](TAliPay& c) { return c.refund({.timestamp = kTimestamp}); },
         "out_trade_no(商户订单号)或trade_no(支付宝交易号)都为空"},
        {"refund no amount", [](TAliPay& c) { return c.refund({.timestamp = kTimestamp, .trade_no = "T"}); },
         "refund_amount(退款金额)为空"},
        {"refund quantity without goods id", RefundCall([](TRefundArgs& a) {
             a.trade_no = "T";
             a.refund_amount = "1";
             a.quantity = "1";
         }),
         "goods_id(商品编号)为空"},
        {"refund query all empty", [](TAliPay& c) { return c.fastpay_refund_query("", "", "", ""); },
         "timestamp(发送请求的时间)为空"},
        {"refund query no trade nor request", [](TAliPay& c) { return c.fastpay_refund_query(kTimestamp, "", "", ""); },
         "out_trade_no(商户订单号)或trade_no(支付宝交易号)都为空"},
        {"refund query no request", [](TAliPay& c) { return c.fastpay_refund_query(kTimestamp, "A", "", "", "p"); },
         "out_request_no(退款标识号)为空"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call(client);
            ADD_FAILURE() << "no exception";
        } catch (const EAliPayError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_TRUE(transport->calls.empty());
        EXPECT_EQ(client.PayResult().sign, "");
        EXPECT_EQ(client.PayResult().request, "");
    }
}

} // namespace
} // namespace f2fpay
