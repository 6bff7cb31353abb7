// f2fpay bill and f2fpay reconcile against the real sandbox, in-process: a day of payments
// reconciled clean once the day is over, then a payment taken outside this journal found; the
// bill saved and printed; an archive already downloaded; the exit statuses.
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CliTestKit.h"
#include "SandboxProcess.h"

namespace f2fpay::testing {
namespace {

class CliReconcileTest : public CliTest {
protected:
    // The real program's transport and clock, pointed at the sandbox and a journal of its own.
    void SetUp() override {
        transport = nullptr;
        clock = SystemClock();
        UseGateway(sandbox.gateway_url());
    }

    void UseGateway(const std::string& gateway) {
        env = {
            {"F2FPAY_GATEWAY", gateway},
            {"F2FPAY_CA_FILE", sandbox.ca_file()},
            {"F2FPAY_APP_ID", sandbox.app_id()},
            {"F2FPAY_PRIVATE_KEY", sandbox.app_private_key_file()},
            {"F2FPAY_PUBLIC_KEY", sandbox.gateway_public_key_file()},
            {"F2FPAY_JOURNAL", journal},
        };
    }

    // Pays order and returns the Beijing day of its payment.
    std::string Pay(const std::string& order, const std::string& amount, bool journaled = true) {
        std::vector<std::string> args = {"pay",         "--out_trade_no",     order,
                                         "--auth_code", "283456789012345678", "--subject",
                                         "咖啡",        "--total_amount",     amount};
        if (!journaled) {
            args.push_back("--no-journal");
        }
        const CliRun run = Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return nlohmann::json::parse(run.out)["alipay_trade_pay_response"]["gmt_payment"].get<std::string>().substr(0,
                                                                                                                    10);
    }

    SandboxProcess sandbox;
    TempDir dir;
    std::string journal = dir.File("journal.sqlite");
};

TEST_F(CliReconcileTest, ADayReconciledCleanThenAPaymentTakenElsewhereFound) {
    const std::string day = Pay("CR1", "10.00");
    if (Pay("CR2", "5.00") != day) {
        GTEST_SKIP() << "the payments straddle midnight in Beijing time";
    }
    ASSERT_EQ(Run({"refund", "--out_trade_no", "CR2", "--refund_amount", "1.00", "--out_request_no", "R1"}).status, 0);
    // Today's bill does not exist yet.
    const CliRun early = Run({"reconcile", "--date", day});
    EXPECT_EQ(early.status, 1);
    EXPECT_NE(early.err.find("isp.invalid_arguments"), std::string::npos) << early.err;

    sandbox.AdvanceClock(std::chrono::hours(24));
    const CliRun clean = Run({"reconcile", "--date", day});
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_EQ(clean.out, "agree on " + day +
                             "\nbill:    2 payments 15.00, 1 refunds 1.00, net 14.00"
                             "\njournal: 2 payments 15.00, 1 refunds 1.00, net 14.00\n");

    // Another client of the same application, journaling nowhere, takes a payment (the next day).
    const std::string next_day = Pay("CR3", "2.00", false);
    sandbox.AdvanceClock(std::chrono::hours(24));
    const CliRun found = Run({"reconcile", "--date", next_day, "--json"});
    EXPECT_EQ(found.status, 1) << found.err;
    std::istringstream lines(found.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const auto difference = nlohmann::json::parse(line);
    EXPECT_EQ(difference["kind"], "bill_only");
    EXPECT_EQ(difference["out_trade_no"], "CR3");
    EXPECT_EQ(difference["bill"], "2.00");
    EXPECT_TRUE(difference["journal"].is_null());
    ASSERT_TRUE(std::getline(lines, line));
    const auto summary = nlohmann::json::parse(line)["summary"];
    EXPECT_EQ(summary["agree"], false);
    EXPECT_EQ(summary["journal"]["payments"], 0);
    EXPECT_EQ(summary["bill"]["payment_amount"], "2.00");

    // The bill saved, then reconciled from the file.
    const std::string out = dir.File("bills");
    const CliRun saved = Run({"bill", "--bill_date", day, "-o", out});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const std::string zip = out + "/bill_trade_" + day + ".zip";
    EXPECT_TRUE(std::filesystem::is_regular_file(zip)) << saved.out;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        files += entry.path().extension() == ".csv";
    }
    EXPECT_EQ(files, 2) << saved.out;
    EXPECT_EQ(Run({"reconcile", "--date", day, "--bill", zip}).status, 0);
    const CliRun rows = Run({"bill", "--bill_date", day, "--json"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    EXPECT_EQ(std::count(rows.out.begin(), rows.out.end(), '\n'), 3);
    EXPECT_NE(rows.out.find("\"kind\":\"refund\""), std::string::npos) << rows.out;
}

TEST_F(CliReconcileTest, ExitStatuses) {
    EXPECT_EQ(Run({"reconcile"}).status, 2);
    EXPECT_EQ(Run({"reconcile", "--date", "2024-3-5"}).status, 2);
    EXPECT_EQ(Run({"bill", "--bill_date", "20240305"}).status, 2);
    EXPECT_EQ(Run({"bill", "--bill_date", "2024-03-05", "--bill_type", "signcustomer", "--json"}).status, 2);
    Pay("CX1", "1.00"); // the journal exists
    UseGateway("https://127.0.0.1:1/gateway.do");
    const CliRun unreachable = Run({"reconcile", "--date", "2024-03-05"});
    EXPECT_EQ(unreachable.status, 5) << unreachable.err;
    const CliRun broken = Run({"reconcile", "--date", "2024-03-05", "--bill", journal});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("the bill archive"), std::string::npos) << broken.err;
}

} // namespace
} // namespace f2fpay::testing
