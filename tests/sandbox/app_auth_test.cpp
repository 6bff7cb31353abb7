// Acting for other merchants against a real sandbox: the authorisation page and its loopback
// redirects, the token exchange and refresh on the sandbox clock, trades that belong to the
// merchant, refused tokens (unknown, another provider's, withdrawn, expired), notifications that
// carry auth_app_id, and tokens kept across a restart.
#include <sys/stat.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>

#include "GatewayTestKit.h"
#include "Notification.h"
#include "TestPki.h"

namespace f2fpay::sandbox_tests {
namespace {

using f2fpay::testing::TSandboxState;

constexpr const char* kIsv = "2021000000000003";
constexpr const char* kMerchantA = "2021000000000001"; // the demo application
constexpr const char* kMerchantB = "2021000000000009";

struct TToken {
    std::string token, refresh, auth_app_id, user_id;
};

class AppAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        const TPKey b_key = NewRsaKey();
        f2fpay::testing::WriteFile(keys_.File("b_public.pem"), PublicKeyPem(b_key.get()));
        f2fpay::testing::WriteFile(keys_.File("b_private.pem"), PrivatePem(b_key.get()));
        sandbox_ = std::make_unique<SandboxProcess>(
            std::vector<std::string>{"--app", std::string(kMerchantB) + "=" + keys_.File("b_public.pem")},
            TSandboxState::File);
    }

    std::unique_ptr<TAliPay> Client(const std::string& app_id, const std::string& private_key) const {
        TClientSettings settings;
        settings.gateway_url = sandbox_->gateway_url();
        settings.ca_file = sandbox_->ca_file();
        return std::make_unique<TAliPay>(app_id, private_key, sandbox_->gateway_public_key_file(), "utf-8", "RSA2",
                                         "1.0", settings);
    }
    std::unique_ptr<TAliPay> Isv() const { return Client(kIsv, sandbox_->isv_private_key_file()); }
    std::unique_ptr<TAliPay> MerchantA() const { return MakeClient(*sandbox_); }
    std::unique_ptr<TAliPay> MerchantB() const { return Client(kMerchantB, keys_.File("b_private.pem")); }

    static TToken TokenOf(const TAliPay& client) {
        const TJson& answer = client.LastAnswer();
        return {Member(answer, "app_auth_token"), Member(answer, "app_refresh_token"), Member(answer, "auth_app_id"),
                Member(answer, "user_id")};
    }
    TToken Authorise(const std::string& merchant) const {
        const auto isv = Isv();
        EXPECT_TRUE(isv->auth_token(
            {.timestamp = Now(), .grant_type = "authorization_code", .code = sandbox_->GrantAppAuth(kIsv, merchant)}));
        return TokenOf(*isv);
    }

    static std::string PrivatePem(EVP_PKEY* key) {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        std::string text(data, static_cast<std::size_t>(size));
        BIO_free(bio);
        return text;
    }

    f2fpay::testing::TempDir keys_;
    std::unique_ptr<SandboxProcess> sandbox_;
};

TEST_F(AppAuthTest, PageGrantsOnlyToLoopbackAddressesOfRegisteredApps) {
    struct Case {
        const char* query;
        int status;
    };
    const Case cases[] = {
        {"app_id=2021000000000003&redirect_uri=http%3A%2F%2F127.0.0.1%3A8080%2Fcb", 200},
        {"app_id=2021000000000003&redirect_uri=https%3A%2F%2Flocalhost%2Fcb%3Fx%3D1", 200},
        {"app_id=2021000000000003&redirect_uri=http%3A%2F%2F%5B%3A%3A1%5D%3A9%2F", 200},
        {"app_id=2021000000000003&redirect_uri=https%3A%2F%2Fexample.com%2Fcb", 400},
        {"app_id=2021000000000003&redirect_uri=http%3A%2F%2F127.0.0.1.example.com%2F", 400},
        {"app_id=2021000000000003&redirect_uri=http%3A%2F%2F127.0.0.1%40example.com%2F", 400},
        {"app_id=2021000000000003&redirect_uri=javascript%3Aalert(1)", 400},
        {"app_id=2021000000000003", 400},
        {"app_id=2099000000000000&redirect_uri=http%3A%2F%2F127.0.0.1%2F", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        int status = 0;
        const std::string page = sandbox_->Get(std::string("/sandbox/authorize?") + c.query, &status);
        EXPECT_EQ(status, c.status) << page;
        if (c.status == 200) {
            EXPECT_NE(page.find("<option value=\"2021000000000001\">"), std::string::npos);
            EXPECT_EQ(page.find("<option value=\"2021000000000003\">"), std::string::npos) << "the provider itself";
        }
    }
    // The provider's settings beside the merchant's, its private key readable by its owner only.
    EXPECT_NE(f2fpay::testing::ReadFile(sandbox_->dir() + "/sandbox-isv.env").find("F2FPAY_APP_ID='2021000000000003'"),
              std::string::npos);
    struct stat key_stat {};
    ASSERT_EQ(stat(sandbox_->isv_private_key_file().c_str(), &key_stat), 0);
    EXPECT_EQ(key_stat.st_mode & 0777, 0600u);

    // A post without the page's token grants nothing.
    const auto http = SandboxHttp(*sandbox_);
    const auto forged = http->Post("/sandbox/authorize",
                                   "app_id=2021000000000003&auth_app_id=2021000000000001&redirect_uri=http%3A%2F%2F"
                                   "127.0.0.1%2F&csrf=0123",
                                   "application/x-www-form-urlencoded");
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 403);
}

TEST_F(AppAuthTest, TokenActsForItsMerchantOnly) {
    const TToken a = Authorise(kMerchantA);
    ASSERT_EQ(a.token.size(), 40u);
    EXPECT_EQ(a.auth_app_id, kMerchantA);
    EXPECT_EQ(a.user_id.rfind("2088", 0), 0u);
    const TToken b = Authorise(kMerchantB);
    EXPECT_EQ(b.auth_app_id, kMerchantB);

    const auto isv = Isv();
    isv->SetAppAuthToken(a.token, a.auth_app_id);
    const std::string order = NewNumber("isv");
    const std::string trade_no = PayNow(*isv, order, "8.80");

    // The merchant's own application finds it; the provider with A's token too.
    const auto merchant = MerchantA();
    ASSERT_TRUE(merchant->query(Now(), order, ""));
    EXPECT_EQ(Member(merchant->LastAnswer(), "trade_no"), trade_no);
    ASSERT_TRUE(isv->query(Now(), order, ""));

    // Neither the provider for itself nor for merchant B sees it.
    const auto plain_isv = Isv();
    EXPECT_TRUE(EndingOf([&] { return plain_isv->query(Now(), order, ""); }).RefusedWith("ACQ.TRADE_NOT_EXIST"));
    isv->SetAppAuthToken(b.token, b.auth_app_id);
    EXPECT_TRUE(EndingOf([&] { return isv->query(Now(), order, ""); }).RefusedWith("ACQ.TRADE_NOT_EXIST"));
}

TEST_F(AppAuthTest, RefusedTokensAndCodes) {
    const std::string code = sandbox_->GrantAppAuth(kIsv, kMerchantA);
    const auto isv = Isv();
    ASSERT_TRUE(isv->auth_token({.timestamp = Now(), .grant_type = "authorization_code", .code = code}));
    const TToken a = TokenOf(*isv);
    const TToken b = Authorise(kMerchantB);

    auto query_with = [&](TAliPay& client, const std::string& token) {
        client.SetAppAuthToken(token);
        return EndingOf([&] { return client.query(Now(), "NONE1", ""); });
    };
    // A code is good once, and only for its provider.
    EXPECT_TRUE(EndingOf([&] {
                    return isv->auth_token({.timestamp = Now(), .grant_type = "authorization_code", .code = code});
                }).RefusedWith("isv.code-invalid"));
    const auto b_app = MerchantB();
    EXPECT_TRUE(EndingOf([&] {
                    return b_app->auth_token({.timestamp = Now(),
                                              .grant_type = "authorization_code",
                                              .code = sandbox_->GrantAppAuth(kIsv, kMerchantA)});
                }).RefusedWith("isv.code-invalid"));

    const TEnding unknown = query_with(*Isv(), "202401BB00000000000000000000000000000000");
    EXPECT_TRUE(unknown.RefusedWith("aop.invalid-app-auth-token")) << unknown;
    EXPECT_EQ(unknown.gateway.code, "20001");
    EXPECT_EQ(unknown.gateway.sub_msg, "无效的应用授权令牌");
    // Merchant B's own application is not the provider of A's token.
    EXPECT_TRUE(query_with(*MerchantB(), a.token).RefusedWith("aop.invalid-app-auth-token"));
    // With a sound token, the refusal is the trade's own.
    EXPECT_TRUE(query_with(*Isv(), a.token).RefusedWith("ACQ.TRADE_NOT_EXIST"));

    // Withdrawn: B's tokens stop, A's go on.
    sandbox_->RevokeAppAuth(kIsv, kMerchantB);
    EXPECT_TRUE(query_with(*Isv(), b.token).RefusedWith("aop.invalid-app-auth-token"));

    // Refreshed: a new pair; the old token lasts ten more minutes, the old refresh token is spent.
    ASSERT_TRUE(isv->auth_token({.timestamp = Now(), .grant_type = "refresh_token", .refresh_token = a.refresh}));
    const TToken renewed = TokenOf(*isv);
    EXPECT_NE(renewed.token, a.token);
    EXPECT_EQ(renewed.auth_app_id, kMerchantA);
    EXPECT_TRUE(EndingOf([&] {
                    return isv->auth_token(
                        {.timestamp = Now(), .grant_type = "refresh_token", .refresh_token = a.refresh});
                }).RefusedWith("isv.refresh-token-invalid"));
    EXPECT_TRUE(query_with(*Isv(), a.token).RefusedWith("ACQ.TRADE_NOT_EXIST"));
    sandbox_->AdvanceClock(std::chrono::minutes(11));
    EXPECT_TRUE(query_with(*Isv(), a.token).RefusedWith("aop.invalid-app-auth-token"));

    // Kept across a restart; expired a year on.
    sandbox_->Restart();
    EXPECT_TRUE(query_with(*Isv(), renewed.token).RefusedWith("ACQ.TRADE_NOT_EXIST"));
    sandbox_->AdvanceClock(std::chrono::hours(24 * 366));
    EXPECT_TRUE(query_with(*Isv(), renewed.token).RefusedWith("aop.invalid-app-auth-token"));
    // Its refresh token lasts a week longer and brings a token that works.
    ASSERT_TRUE(isv->auth_token({.timestamp = Now(), .grant_type = "refresh_token", .refresh_token = renewed.refresh}));
    EXPECT_TRUE(query_with(*Isv(), TokenOf(*isv).token).RefusedWith("ACQ.TRADE_NOT_EXIST"));
}

TEST_F(AppAuthTest, NotificationOfAnAuthorisedTradeCarriesAuthAppId) {
    std::mutex mutex;
    std::vector<std::string> bodies;
    httplib::Server receiver;
    receiver.Post("/notify", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        bodies.push_back(req.body);
        res.set_content("success", "text/plain");
    });
    const int port = receiver.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { receiver.listen_after_bind(); });

    const TToken a = Authorise(kMerchantA);
    const auto isv = Isv();
    isv->SetAppAuthToken(a.token, a.auth_app_id);
    TPayArgs args = PayArgs(NewNumber("isvn"), "3.00");
    args.notify_url = "http://127.0.0.1:" + std::to_string(port) + "/notify";
    ASSERT_TRUE(isv->Pay(args));
    for (int i = 0; i < 300; ++i) {
        std::lock_guard lock(mutex);
        if (!bodies.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    receiver.stop();
    serving.join();
    ASSERT_FALSE(bodies.empty());

    // The provider verifies it as its own; auth_app_id names the merchant. The merchant's own
    // application does not take it for one of its own.
    const TNotification notification =
        TNotificationVerifier(kIsv, sandbox_->gateway_public_key_file()).Verify(bodies.front());
    EXPECT_EQ(notification.Field("app_id"), kIsv);
    EXPECT_EQ(notification.Field("auth_app_id"), kMerchantA);
    EXPECT_EQ(notification.Field("out_trade_no"), args.out_trade_no);
    EXPECT_THROW(TNotificationVerifier(kMerchantA, sandbox_->gateway_public_key_file()).Verify(bodies.front()),
                 EAliPayError);
}

} // namespace
} // namespace f2fpay::sandbox_tests
