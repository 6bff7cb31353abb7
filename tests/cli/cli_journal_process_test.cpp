// The journal of the real f2fpay program against f2fpay-sandbox: an answer lost on the way
// (the sandbox closes the connection mid-answer after taking the payment) leaves the payment
// unknown, and f2fpay settle finds out how it ended; a buyer who never confirms is cancelled.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ProcessRunner.h"
#include "SandboxProcess.h"
#include "TestPki.h"

namespace f2fpay::testing {
namespace {

TEST(CliJournalProcess, LostAnswerIsUnknownUntilSettled) {
    SandboxProcess sandbox;
    TempDir dir;
    std::vector<std::string> env = sandbox.CliEnvironment();
    env.push_back("F2FPAY_JOURNAL=" + dir.File("journal.sqlite"));
    auto f2fpay = [&](const std::vector<std::string>& args) {
        const ProcessResult result = RunProcess(F2FPAY_CLI_BINARY, args, env, "");
        EXPECT_FALSE(result.timed_out);
        return result;
    };
    auto pay = [&](const std::string& order, const std::string& auth_code) {
        return f2fpay(
            {"pay", "--out_trade_no", order, "--auth_code", auth_code, "--subject", "测试", "--total_amount", "0.25"});
    };
    auto unsettled = [&] {
        const ProcessResult history = f2fpay({"history", "--unsettled", "--json"});
        EXPECT_EQ(history.status, 0) << history.err;
        return nlohmann::json::parse(history.out);
    };

    sandbox.InjectFault("close");
    const ProcessResult lost = pay("JLOST1", "286543210987654321");
    EXPECT_EQ(lost.status, 1);
    const ProcessResult waiting = pay("JWAIT1", "280000000000000050");
    EXPECT_EQ(waiting.status, 1); // 10003: the buyer has to confirm
    auto open = unsettled();
    ASSERT_EQ(open.size(), 2u) << open.dump();
    EXPECT_EQ(open[1]["out_trade_no"], "JLOST1");
    EXPECT_EQ(open[1]["state"], "unknown");
    EXPECT_EQ(open[0]["out_trade_no"], "JWAIT1");
    EXPECT_EQ(open[0]["code"], "10003");

    const ProcessResult settle = f2fpay({"settle"});
    EXPECT_EQ(settle.status, 0) << settle.err;
    EXPECT_EQ(settle.out, "JLOST1 (pay): TRADE_SUCCESS\nJWAIT1 (pay): WAIT_BUYER_PAY, still waiting\n");
    open = unsettled();
    ASSERT_EQ(open.size(), 1u) << open.dump();

    const ProcessResult cancel = f2fpay({"settle", "--cancel"});
    EXPECT_EQ(cancel.status, 0) << cancel.err;
    EXPECT_EQ(cancel.out, "JWAIT1 (pay): WAIT_BUYER_PAY, cancelled (close)\n");
    EXPECT_TRUE(unsettled().empty());

    // Rows of every exchange: 2 payments, 2 + 1 queries, 1 cancel; the day counts the one paid.
    const ProcessResult all = f2fpay({"history", "--today", "--json"});
    EXPECT_EQ(nlohmann::json::parse(all.out).size(), 6u);
    const ProcessResult totals = f2fpay({"history", "--totals", "--json"});
    const auto day = nlohmann::json::parse(totals.out);
    EXPECT_EQ(day["payments"]["count"], 1);
    EXPECT_EQ(day["payments"]["amount"], "0.25");
    EXPECT_EQ(day["net"]["cents"], 25);
}

} // namespace
} // namespace f2fpay::testing
