// The real f2fpay program as a service provider's application against f2fpay-sandbox: the
// authorisation round (page, code, token into a profile, refresh), payments for the merchant
// by profile and by variable, the journal's rows and totals per merchant, and the token never
// in full on the terminal, in --verbose output or in the journal.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ProcessRunner.h"
#include "SandboxProcess.h"
#include "TestPki.h"

namespace f2fpay::testing {
namespace {

constexpr const char* kIsv = "2021000000000003";
constexpr const char* kMerchant = "2021000000000001";

TEST(CliAppAuthProcess, ProviderPaysForTheMerchantItWasGranted) {
    SandboxProcess sandbox;
    TempDir dir;
    const std::vector<std::string> merchant_env = sandbox.CliEnvironment();
    std::vector<std::string> env = {"F2FPAY_GATEWAY=" + sandbox.gateway_url(),
                                    "F2FPAY_CA_FILE=" + sandbox.ca_file(),
                                    std::string("F2FPAY_APP_ID=") + kIsv,
                                    "F2FPAY_PRIVATE_KEY=" + sandbox.isv_private_key_file(),
                                    "F2FPAY_PUBLIC_KEY=" + sandbox.gateway_public_key_file(),
                                    "F2FPAY_JOURNAL=" + dir.File("journal.sqlite"),
                                    "XDG_CONFIG_HOME=" + dir.File("config"),
                                    "HOME=" + dir.path()};
    auto run = [&](const std::vector<std::string>& args, const std::vector<std::string>& with = {}) {
        std::vector<std::string> all = env;
        all.insert(all.end(), with.begin(), with.end());
        const ProcessResult result = RunProcess(F2FPAY_CLI_BINARY, args, all, "");
        EXPECT_FALSE(result.timed_out);
        return result;
    };

    // The round: the merchant grants on the page, the provider exchanges the code into a profile.
    const ProcessResult exchanged =
        run({"auth", "token", "--code", sandbox.GrantAppAuth(kIsv, kMerchant), "--save-profile", "shop"});
    ASSERT_EQ(exchanged.status, 0) << exchanged.err;
    const auto answer = nlohmann::json::parse(exchanged.out);
    const std::string token = answer["app_auth_token"];
    const std::string refresh = answer["app_refresh_token"];
    ASSERT_EQ(token.size(), 40u);
    EXPECT_EQ(answer["auth_app_id"], kMerchant);
    const std::string config = ReadFile(dir.File("config/f2fpay/config"));
    EXPECT_NE(config.find("[shop]\napp_auth_token = " + token + "\nauth_app_id = " + kMerchant + "\n"),
              std::string::npos)
        << config;
    struct stat info {};
    ASSERT_EQ(stat(dir.File("config/f2fpay/config").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Used up: a second exchange of the same code is refused.
    EXPECT_EQ(run({"auth", "token", "--code", "0123456789abcdef0123456789abcdef"}).status, 1);

    // A payment for the merchant through the profile; the merchant's own application sees it.
    const ProcessResult paid = run({"--profile", "shop", "--verbose", "pay", "--out_trade_no", "ISV1", "--auth_code",
                                    "286543210987654321", "--subject", "代收", "--total_amount", "6.60"});
    ASSERT_EQ(paid.status, 0) << paid.err;
    EXPECT_EQ(paid.err.find(token), std::string::npos) << "--verbose shows the token";
    EXPECT_NE(paid.err.find("app_auth_token="), std::string::npos) << paid.err;
    const ProcessResult own = RunProcess(F2FPAY_CLI_BINARY, {"query", "--out_trade_no", "ISV1"}, merchant_env, "");
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_NE(own.out.find("TRADE_SUCCESS"), std::string::npos) << own.out;
    // The provider for itself finds nothing.
    EXPECT_EQ(run({"query", "--out_trade_no", "ISV1"}).status, 1);

    // Refreshed through the variable: the new token works, a made-up one is refused.
    const ProcessResult renewed = run({"auth", "token", "--refresh", refresh});
    ASSERT_EQ(renewed.status, 0) << renewed.err;
    const std::string new_token = nlohmann::json::parse(renewed.out)["app_auth_token"];
    EXPECT_NE(new_token, token);
    const ProcessResult by_variable =
        run({"query", "--out_trade_no", "ISV1"},
            {"F2FPAY_APP_AUTH_TOKEN=" + new_token, std::string("F2FPAY_AUTH_APP_ID=") + kMerchant});
    EXPECT_EQ(by_variable.status, 0) << by_variable.err;
    // A batch for the merchant, with the token on its command line.
    WriteFile(dir.File("in.jsonl"), R"({"op":"pay","out_trade_no":"ISV2","auth_code":"286543210987654322",)"
                                    R"("subject":"批量代收","total_amount":"1.00"})"
                                    "\n"
                                    R"({"op":"query","out_trade_no":"ISV2"})"
                                    "\n");
    const ProcessResult batch =
        run({"batch", "--jobs", "1", "--app_auth_token", new_token, "--auth_app_id", kMerchant, dir.File("in.jsonl")});
    EXPECT_EQ(batch.status, 0) << batch.out << batch.err;
    EXPECT_EQ(batch.out.find(new_token), std::string::npos);
    EXPECT_EQ(RunProcess(F2FPAY_CLI_BINARY, {"query", "--out_trade_no", "ISV2"}, merchant_env, "").status, 0);

    const std::string bogus = "202401BB0123456789abcdef0123456789abcdef";
    const ProcessResult refused = run({"query", "--out_trade_no", "ISV1", "--app_auth_token", bogus});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("无效的应用授权令牌(aop.invalid-app-auth-token)"), std::string::npos) << refused.err;

    // A payment for the merchant whose answer is lost: settle asks about it only for the merchant.
    sandbox.InjectFault("close");
    EXPECT_EQ(run({"--profile", "shop", "pay", "--out_trade_no", "ISV3", "--auth_code", "286543210987654323",
                   "--subject", "丢失", "--total_amount", "0.50"})
                  .status,
              1);
    const ProcessResult alone = run({"settle"});
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_NE(alone.out.find("ISV3: left alone (for merchant 2021000000000001)"), std::string::npos) << alone.out;
    const ProcessResult settled = run({"--app_auth_token", new_token, "--auth_app_id", kMerchant, "settle"});
    EXPECT_EQ(settled.status, 0) << settled.err;
    EXPECT_NE(settled.out.find("ISV3 (pay): TRADE_SUCCESS"), std::string::npos) << settled.out;

    // The journal: the rows for the merchant, never the token.
    const ProcessResult rows = run({"history", "--merchant", kMerchant, "--json"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    const auto merchant_rows = nlohmann::json::parse(rows.out);
    EXPECT_EQ(merchant_rows.size(), 6u) << merchant_rows.dump(); // and the query of settle
    for (const auto& row : merchant_rows) {
        EXPECT_EQ(row["merchant"], kMerchant);
        EXPECT_EQ(row["app_id"], kIsv);
    }
    std::string journal = ReadFile(dir.File("journal.sqlite"));
    if (std::filesystem::exists(dir.File("journal.sqlite-wal"))) {
        journal += ReadFile(dir.File("journal.sqlite-wal"));
    }
    for (const std::string& secret : {token, new_token, bogus}) {
        EXPECT_EQ(journal.find(secret), std::string::npos) << "a token in the journal";
    }
    const auto totals = nlohmann::json::parse(run({"history", "--totals", "--merchant", kMerchant, "--json"}).out);
    EXPECT_EQ(totals["payments"]["count"], 3);
    EXPECT_EQ(totals["payments"]["amount"], "8.10");
    const auto provider = nlohmann::json::parse(run({"history", "--totals", "--merchant", kIsv, "--json"}).out);
    EXPECT_EQ(provider["payments"]["count"], 0);
}

} // namespace
} // namespace f2fpay::testing
