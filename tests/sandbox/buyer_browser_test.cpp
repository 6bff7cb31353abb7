// The buyer's page: in a real browser, headless Chromium opens the page of a precreated
// order and presses its pay button, and the next query finds the trade paid; posted by
// hand, its pay form refuses any post without the page's fresh token.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string_view>

#include <unistd.h>

#include <gtest/gtest.h>

#include "GatewayTestKit.h"

namespace f2fpay::sandbox_tests {
namespace {

namespace fs = std::filesystem;

struct TCommandResult {
    int status = -1; // exit status, or -1 when the command could not run
    std::string output;
};

// Runs a shell command, standard error joined to standard output.
TCommandResult RunCommand(const std::string& command) {
    TCommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        return result;
    }
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), n);
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string ChromiumPath() {
    const char* configured = std::getenv("CHROMIUM");
    return configured && *configured ? configured : "/usr/bin/chromium";
}

// On CI a missing tool is a fault of the set-up, so the test fails there instead of skipping.
bool OnCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

TEST(BuyerBrowser, ChromiumPressesThePayButtonAndTheTradeIsPaid) {
    const fs::path dir = F2FPAY_BROWSER_DIR;
    std::string missing;
    if (::access(ChromiumPath().c_str(), X_OK) != 0) {
        missing = "no Chromium at " + ChromiumPath();
    } else if (RunCommand("command -v node").status != 0) {
        missing = "no node on PATH";
    } else if (!fs::exists(dir / "node_modules" / "playwright-core")) {
        missing = "no playwright-core in " + dir.string() + "/node_modules (scripts/setup runs npm ci there)";
    }
    if (!missing.empty()) {
        if (OnCi()) {
            FAIL() << missing;
        }
        GTEST_SKIP() << missing;
    }

    SandboxProcess sandbox;
    auto client = MakeClient(sandbox);
    const TPrecreateArgs args = PrecreateArgs(NewNumber("WEB"), "18.80", "浏览器支付测试");
    ASSERT_TRUE(client->precreate(args)) << client->PayResult().response;
    const std::string qr_code = Member(client->LastAnswer(), "qr_code");
    ASSERT_EQ(qr_code.rfind(sandbox.base_url() + "/qr/", 0), 0u) << qr_code;

    const TCommandResult browser = RunCommand("cd " + Quoted(dir.string()) + " && CHROMIUM=" + Quoted(ChromiumPath()) +
                                              " timeout 120 node buyer_pays.mjs " + Quoted(qr_code));
    ASSERT_EQ(browser.status, 0) << browser.output;

    ASSERT_TRUE(client->query(Now(), args.out_trade_no, "")) << client->PayResult().response;
    const TJson node = client->LastAnswer();
    EXPECT_EQ(Member(node, "trade_status"), "TRADE_SUCCESS") << browser.output;
    EXPECT_EQ(Member(node, "total_amount"), "18.80");
    // The overview page lists the paid trade.
    const std::string overview = sandbox.Get("/");
    EXPECT_NE(overview.find(args.out_trade_no), std::string::npos) << overview;
    EXPECT_NE(overview.find("TRADE_SUCCESS"), std::string::npos) << overview;
}

TEST(BuyerPage, ThePayFormNeedsAFreshTokenFromThePage) {
    SandboxProcess sandbox;
    auto client = MakeClient(sandbox);
    const TPrecreateArgs args = PrecreateArgs(NewNumber("WEB"), "3.30");
    ASSERT_TRUE(client->precreate(args));
    const std::string qr_code = Member(client->LastAnswer(), "qr_code");
    const std::string path = qr_code.substr(sandbox.base_url().size());
    const std::string page = sandbox.Get(path);
    std::smatch token;
    ASSERT_TRUE(std::regex_search(page, token, std::regex(R"re(name="csrf" value="([^"]+)")re"))) << page;
    auto status = [&] {
        EXPECT_TRUE(client->query(Now(), args.out_trade_no, ""));
        return Member(client->LastAnswer(), "trade_status");
    };

    // A cross-site post knows the form but not the token of the buyer's page.
    for (const char* body : {"", "csrf=", "csrf=0123456789abcdef"}) {
        SCOPED_TRACE(body);
        const THttpAnswer refused = PostRaw(sandbox, path + "/pay", body, "application/x-www-form-urlencoded");
        ASSERT_TRUE(refused.answered) << refused.error;
        EXPECT_GE(refused.status, 400) << refused.body;
        EXPECT_EQ(status(), "WAIT_BUYER_PAY");
    }
    const std::string genuine = "csrf=" + EncodeForm({{"", token[1].str()}}).substr(1);
    const THttpAnswer paid = PostRaw(sandbox, path + "/pay", genuine, "application/x-www-form-urlencoded");
    ASSERT_TRUE(paid.answered) << paid.error;
    EXPECT_LT(paid.status, 400) << paid.body;
    EXPECT_EQ(status(), "TRADE_SUCCESS");
    // A token serves once.
    EXPECT_GE(PostRaw(sandbox, path + "/pay", genuine, "application/x-www-form-urlencoded").status, 400);
}

} // namespace
} // namespace f2fpay::sandbox_tests
