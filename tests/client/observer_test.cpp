// The exchange observer: told of the signed request before it is posted and of its end after,
// once per exchange; it changes nothing that is sent, and one that throws stops nothing.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AliPay.h"
#include "FakeTransport.h"
#include "Keys.h"
#include "SignatureCodec.h"
#include "TestPki.h"

namespace f2fpay {
namespace {

using testing::FakeTransport;
using testing::TestKeys;

std::string SignedQueryAnswer(const std::string& node_text) {
    static const TPKey key = LoadKey(TKeyKind::Private, TestKeys().gateway.private_file);
    return R"({"alipay_trade_query_response":)" + node_text + ",\"sign\":\"" +
           Base64Encode(RsaSign(key.get(), TDigest::Sha256, node_text)) + "\"}";
}

// Records the calls, and what the transport had received at each.
struct RecordingObserver : IExchangeObserver {
    std::shared_ptr<FakeTransport> transport;
    bool throws = false;
    std::vector<std::string> events;

    void BeforeSend(const TExchangeRequest& request) override {
        events.push_back("before " + std::string(request.operation.method) +
                         " posts=" + std::to_string(transport->calls.size()) + " " + request.app_id + " " +
                         request.gateway_url + " " + request.biz_content);
        events.push_back(request.sign_content);
        if (throws) {
            throw std::runtime_error("observer fails");
        }
    }
    void AfterExchange(const TExchangeEnd& end) override {
        events.push_back(
            "after posts=" + std::to_string(transport->calls.size()) + " code=" + MemberAsText(end.answer, "code") +
            " error=" + (end.error ? end.error->what() : "none") + " response=" + std::to_string(end.response.size()));
        if (throws) {
            throw std::runtime_error("observer fails");
        }
    }
};

TEST(ExchangeObserver, SeesEachExchangeAndChangesNothingSent) {
    const std::string ok = SignedQueryAnswer(R"({"code":"10000","msg":"Success","trade_status":"TRADE_SUCCESS"})");
    const std::string refused = SignedQueryAnswer(
        R"({"code":"40004","msg":"Business Failed","sub_code":"ACQ.TRADE_NOT_EXIST","sub_msg":"交易不存在"})");
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "an observer that throws" : "an observer");
        auto plain = std::make_shared<FakeTransport>();
        auto observed = std::make_shared<FakeTransport>();
        TAliPay without("2021000000000001", TestKeys().app.private_file, TestKeys().gateway.public_file, "utf-8",
                        "RSA2", "1.0", {}, plain);
        TAliPay with("2021000000000001", TestKeys().app.private_file, TestKeys().gateway.public_file, "utf-8", "RSA2",
                     "1.0", {}, observed);
        auto observer = std::make_shared<RecordingObserver>();
        observer->transport = observed;
        observer->throws = throws;
        with.SetObserver(observer);

        const std::string content = "app_id=2021000000000001&biz_content={\"out_trade_no\":\"A1\"}&charset=utf-8"
                                    "&method=alipay.trade.query&sign_type=RSA2&timestamp=2024-01-31 23:59:59"
                                    "&version=1.0";
        const std::string before = "before alipay.trade.query posts=0 2021000000000001 "
                                   "https://openapi.alipay.com/gateway.do {\"out_trade_no\":\"A1\"}";
        plain->answer = observed->answer = ok;
        EXPECT_TRUE(without.query("2024-01-31 23:59:59", "A1", ""));
        EXPECT_TRUE(with.query("2024-01-31 23:59:59", "A1", ""));
        plain->answer = observed->answer = refused;
        EXPECT_THROW(without.query("2024-01-31 23:59:59", "A1", ""), EAliPayError);
        EXPECT_THROW(with.query("2024-01-31 23:59:59", "A1", ""), EAliPayError);
        plain->failure = observed->failure = "connection reset";
        plain->failure_kind = observed->failure_kind = TErrorKind::NoAnswer;
        EXPECT_THROW(without.query("2024-01-31 23:59:59", "A1", ""), EAliPayError);
        EXPECT_THROW(with.query("2024-01-31 23:59:59", "A1", ""), EAliPayError);
        // Nothing is sent, nor observed, when the arguments fail their checks.
        EXPECT_THROW(with.query("2024-01-31 23:59:59", "", ""), EAliPayError);

        ASSERT_EQ(plain->calls.size(), 3u);
        ASSERT_EQ(observed->calls.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(observed->calls[i].body, plain->calls[i].body);
        }
        const std::vector<std::string> expected = {
            before,
            content,
            "after posts=1 code=10000 error=none response=" + std::to_string(ok.size()),
            "before alipay.trade.query posts=1 2021000000000001 https://openapi.alipay.com/gateway.do "
            "{\"out_trade_no\":\"A1\"}",
            content,
            "after posts=2 code=40004 error=交易不存在(ACQ.TRADE_NOT_EXIST) response=" + std::to_string(refused.size()),
            "before alipay.trade.query posts=2 2021000000000001 https://openapi.alipay.com/gateway.do "
            "{\"out_trade_no\":\"A1\"}",
            content,
            "after posts=3 code= error=connection reset response=0", // the earlier answer is not this one's
        };
        EXPECT_EQ(observer->events, expected);
    }
}

} // namespace
} // namespace f2fpay
