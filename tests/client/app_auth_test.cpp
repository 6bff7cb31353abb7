// Acting for another merchant: the app_auth_token common parameter (signed when set, absent
// otherwise, never in the client's records), and alipay.open.auth.token.app.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AliPay.h"
#include "FakeTransport.h"
#include "FormCodec.h"
#include "Keys.h"
#include "Secrets.h"
#include "SignatureCodec.h"
#include "TestPki.h"

namespace f2fpay {
namespace {

using testing::FakeTransport;
using testing::TestKeys;

constexpr const char* kAppId = "2021000000000003";
constexpr const char* kTimestamp = "2024-01-31 23:59:59";
constexpr const char* kToken = "202401BB0123456789abcdef0123456789abA36";

struct Recorder : IExchangeObserver {
    std::vector<std::string> sign_contents;
    std::vector<std::string> merchants;
    void BeforeSend(const TExchangeRequest& request) override {
        sign_contents.push_back(request.sign_content);
        merchants.push_back(request.merchant);
    }
    void AfterExchange(const TExchangeEnd&) override {}
};

std::unique_ptr<TAliPay> Client(std::shared_ptr<FakeTransport> transport) {
    return std::make_unique<TAliPay>(kAppId, TestKeys().app.private_file, TestKeys().gateway.public_file, "utf-8",
                                     "RSA2", "1.0", TClientSettings{}, std::move(transport));
}

std::string Field(const TFormFields& form, const std::string& name) {
    for (const auto& [key, value] : form) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

TEST(AppAuthToken, IsSignedAndSentOnlyWhenSetAndNeverRecorded) {
    auto plain = std::make_shared<FakeTransport>();
    auto with = std::make_shared<FakeTransport>();
    auto cleared = std::make_shared<FakeTransport>();
    const auto plain_client = Client(plain);
    const auto token_client = Client(with);
    const auto cleared_client = Client(cleared);
    auto recorder = std::make_shared<Recorder>();
    token_client->SetObserver(recorder);
    token_client->SetAppAuthToken(kToken, "2021000000000001");
    cleared_client->SetAppAuthToken(kToken);
    cleared_client->SetAppAuthToken("");
    for (TAliPay* client : {plain_client.get(), token_client.get(), cleared_client.get()}) {
        ASSERT_FALSE(client->query(kTimestamp, "A1", ""));
    }

    // Set and cleared again, the request is the plain one byte for byte.
    ASSERT_EQ(cleared->calls.size(), 1u);
    EXPECT_EQ(cleared->calls[0].body, plain->calls[0].body);
    EXPECT_EQ(cleared_client->Merchant(), kAppId);

    // With the token: one more form field, covered by the signature in its sorted place.
    const auto form = ParseForm(with->calls[0].body);
    ASSERT_TRUE(form);
    EXPECT_EQ(Field(*form, "app_auth_token"), kToken);
    const std::string content = std::string("app_auth_token=") + kToken + "&app_id=" + kAppId +
                                R"(&biz_content={"out_trade_no":"A1"}&charset=utf-8&method=alipay.trade.query)" +
                                "&sign_type=RSA2&timestamp=" + kTimestamp + "&version=1.0";
    const TPKey app_public = LoadKey(TKeyKind::Public, TestKeys().app.public_file);
    EXPECT_TRUE(RsaVerify(app_public.get(), TDigest::Sha256, content, Base64Decode(Field(*form, "sign"))));

    // What the client keeps and tells holds the token shortened, and the merchant it is for.
    std::string masked = content;
    masked.replace(masked.find(kToken), std::string(kToken).size(), "2024…bA36");
    EXPECT_EQ(masked.find(kToken), std::string::npos);
    EXPECT_EQ(token_client->PayResult().request, masked + "&sign=" + token_client->PayResult().sign);
    ASSERT_EQ(recorder->sign_contents.size(), 1u);
    EXPECT_EQ(recorder->sign_contents[0], masked);
    EXPECT_EQ(recorder->merchants[0], "2021000000000001");
    EXPECT_EQ(plain_client->Merchant(), kAppId);
}

TEST(AppAuthToken, AnAnswerQuotingItIsKeptAndReportedShortened) {
    auto transport = std::make_shared<FakeTransport>();
    const auto client = Client(transport);
    client->SetAppAuthToken(kToken, "2021000000000001");
    transport->answer = std::string(R"({"alipay_trade_query_response":{"code":"40002","msg":"Invalid Arguments",)") +
                        R"("sub_code":"isv.invalid-signature","sub_msg":"验签出错，验签字符串为：app_auth_token=)" +
                        kToken + R"("}})";
    try {
        client->query(kTimestamp, "A1", "");
        ADD_FAILURE() << "not refused";
    } catch (const EAliPayError& e) {
        EXPECT_EQ(std::string(e.what()).find(kToken), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("2024…bA36"), std::string::npos) << e.what();
        EXPECT_EQ(e.gateway_code().sub_code, "isv.invalid-signature");
    }
    EXPECT_EQ(client->PayResult().response.find(kToken), std::string::npos);
    EXPECT_EQ(MemberAsText(client->LastAnswer(), "code"), "40002");
}

TEST(AppAuthToken, ShownOnlyShortenedAndNamedByAFingerprint) {
    EXPECT_EQ(ShortSecret(kToken), "2024…bA36");
    EXPECT_EQ(ShortSecret("short"), "…");
    // A token without a known merchant is named by a fingerprint that does not hold it.
    const auto transport = std::make_shared<FakeTransport>();
    const auto client = Client(transport);
    client->SetAppAuthToken(kToken);
    EXPECT_EQ(client->Merchant(), TokenFingerprint(kToken));
    EXPECT_EQ(client->Merchant().rfind("token:", 0), 0u);
    EXPECT_EQ(client->Merchant().find("0123"), std::string::npos);
}

TEST(AuthTokenOperation, WritesEitherGrantAndChecksItsParameter) {
    struct Case {
        const char* name;
        TAuthTokenArgs args;
        const char* biz_content; // empty: refused with message
        const char* message;
    };
    const std::vector<Case> cases = {
        {"code",
         {.timestamp = kTimestamp, .grant_type = "authorization_code", .code = "C1"},
         R"({"grant_type":"authorization_code","code":"C1"})",
         ""},
        {"refresh",
         {.timestamp = kTimestamp, .grant_type = "refresh_token", .refresh_token = "R1"},
         R"({"grant_type":"refresh_token","refresh_token":"R1"})",
         ""},
        {"no grant", {.timestamp = kTimestamp, .code = "C1"}, "", "grant_type(授权方式)为空"},
        {"code missing",
         {.timestamp = kTimestamp, .grant_type = "authorization_code", .refresh_token = "R1"},
         "",
         "code(授权码)为空"},
        {"refresh missing",
         {.timestamp = kTimestamp, .grant_type = "refresh_token", .code = "C1"},
         "",
         "refresh_token(刷新令牌)为空"},
        {"other grant",
         {.timestamp = kTimestamp, .grant_type = "password", .code = "C1"},
         "",
         "grant_type(授权方式)只能是authorization_code或refresh_token"},
        {"no timestamp", {.grant_type = "refresh_token", .refresh_token = "R1"}, "", "timestamp(发送请求的时间)为空"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto transport = std::make_shared<FakeTransport>();
        const auto client = Client(transport);
        if (*c.biz_content == '\0') {
            try {
                client->auth_token(c.args);
                ADD_FAILURE() << "not refused";
            } catch (const EAliPayError& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
                EXPECT_EQ(e.kind(), TErrorKind::Argument);
            }
            EXPECT_TRUE(transport->calls.empty());
            continue;
        }
        EXPECT_FALSE(client->auth_token(c.args));
        const auto form = ParseForm(transport->calls.at(0).body);
        ASSERT_TRUE(form);
        EXPECT_EQ(Field(*form, "method"), "alipay.open.auth.token.app");
        EXPECT_EQ(Field(*form, "biz_content"), c.biz_content);
    }
}

} // namespace
} // namespace f2fpay
