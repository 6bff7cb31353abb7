// The journal of the real f2fpay program against f2fpay-sandbox: an answer lost on the way
// (the sandbox closes the connection mid-answer after taking the payment) leaves the payment
// unknown, and f2fpay settle finds out how it ended; a buyer who never confirms is cancelled; a
// certificate download is a row of its own.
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

// Certificate mode with the gateway certificate of before a rotation: the payment's answer is
// signed by the new certificate, which f2fpay downloads in an exchange of its own. The journal
// has both rows answered, the payment settled and counted once.
TEST(CliJournalProcess, ADownloadedCertificateIsARowOfItsOwn) {
    SandboxProcess sandbox;
    TempDir dir;
    const std::string old_gateway_cert = dir.File("old.pem");
    WriteFile(old_gateway_cert, ReadFile(sandbox.CertEnv("F2FPAY_GATEWAY_CERT")));
    std::vector<std::string> env = {"F2FPAY_JOURNAL=" + dir.File("journal.sqlite"),
                                    "F2FPAY_GATEWAY_CERT=" + old_gateway_cert};
    for (const char* name : {"F2FPAY_GATEWAY", "F2FPAY_CA_FILE", "F2FPAY_APP_ID", "F2FPAY_PRIVATE_KEY",
                             "F2FPAY_APP_CERT", "F2FPAY_ROOT_CERT"}) {
        env.push_back(std::string(name) + "=" + sandbox.CertEnv(name));
    }
    auto f2fpay = [&](const std::vector<std::string>& args) {
        const ProcessResult result = RunProcess(F2FPAY_CLI_BINARY, args, env, "");
        EXPECT_FALSE(result.timed_out);
        return result;
    };
    sandbox.RotateGatewayCert();
    const ProcessResult paid = f2fpay({"pay", "--out_trade_no", "JCERT1", "--auth_code", "286543210987654321",
                                       "--subject", "测试", "--total_amount", "0.30"});
    ASSERT_EQ(paid.status, 0) << paid.err;

    const ProcessResult history = f2fpay({"history", "--json"});
    ASSERT_EQ(history.status, 0) << history.err;
    const auto rows = nlohmann::json::parse(history.out);
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    for (const auto& row : rows) {
        EXPECT_EQ(row["state"], "answered") << row.dump();
        EXPECT_EQ(row["code"], "10000") << row.dump();
    }
    const ProcessResult unsettled = f2fpay({"history", "--unsettled", "--json"});
    EXPECT_TRUE(nlohmann::json::parse(unsettled.out).empty()) << unsettled.out;
    const auto day = nlohmann::json::parse(f2fpay({"history", "--totals", "--json"}).out);
    EXPECT_EQ(day["payments"]["count"], 1);
    EXPECT_EQ(day["payments"]["amount"], "0.30");
}

} // namespace
} // namespace f2fpay::testing
