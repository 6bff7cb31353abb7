// The buyer's page in a real browser: headless Chromium opens the page of a precreated
// order and presses its pay button; the next query finds the trade paid.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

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

TEST(BuyerBrowser, ChromiumPressesThePayButtonAndTheTradeIsPaid) {
    if (::access(ChromiumPath().c_str(), X_OK) != 0) {
        GTEST_SKIP() << "no Chromium at " << ChromiumPath();
    }
    if (RunCommand("command -v node").status != 0) {
        GTEST_SKIP() << "no node on PATH";
    }
    const fs::path dir = F2FPAY_BROWSER_DIR;
    if (!fs::exists(dir / "node_modules" / "playwright-core")) {
        // playwright-core brings no browser; the machine's Chromium is used.
        const TCommandResult installed =
            RunCommand("cd " + Quoted(dir.string()) +
                       " && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 timeout 240 npm ci --no-audit --no-fund");
        ASSERT_EQ(installed.status, 0) << installed.output;
    }

    SandboxProcess sandbox;
    auto client = MakeClient(sandbox);
    const TPrecreateArgs args = PrecreateArgs(NewNumber("WEB"), "18.80", "浏览器支付测试");
    ASSERT_TRUE(client->precreate(args)) << client->PayResult().response;
    const std::string qr_code = Member(AnswerNode(*client, "alipay_trade_precreate_response"), "qr_code");
    ASSERT_EQ(qr_code.rfind(sandbox.base_url() + "/qr/", 0), 0u) << qr_code;

    const TCommandResult browser = RunCommand("cd " + Quoted(dir.string()) + " && CHROMIUM=" + Quoted(ChromiumPath()) +
                                              " timeout 120 node buyer_pays.mjs " + Quoted(qr_code));
    ASSERT_EQ(browser.status, 0) << browser.output;

    ASSERT_TRUE(client->query(Now(), args.out_trade_no, "")) << client->PayResult().response;
    const Json node = AnswerNode(*client, "alipay_trade_query_response");
    EXPECT_EQ(Member(node, "trade_status"), "TRADE_SUCCESS") << browser.output;
    EXPECT_EQ(Member(node, "total_amount"), "18.80");
    // The overview page lists the paid trade.
    const std::string overview = sandbox.Get("/");
    EXPECT_NE(overview.find(args.out_trade_no), std::string::npos) << overview;
    EXPECT_NE(overview.find("TRADE_SUCCESS"), std::string::npos) << overview;
}

} // namespace
} // namespace f2fpay::sandbox_tests
