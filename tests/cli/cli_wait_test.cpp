// pay --wait and precreate --wait against the real sandbox: the command line runs in-process, its
// waits move the sandbox's clock instead of passing real time, and the sandbox's own pages show
// what became of each trade.
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "Cli.h"
#include "SandboxProcess.h"

namespace f2fpay::testing {
namespace {

using namespace std::chrono_literals;

struct WaitRun {
    int status = -1;
    std::string out;
    std::string err;
};

class CliWaitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sandbox_ = new SandboxProcess(); }
    static void TearDownTestSuite() {
        delete sandbox_;
        sandbox_ = nullptr;
    }

    // Runs f2fpay against the sandbox. during_wait runs at each tick of the wait, with what
    // standard error holds so far (a buyer can act there).
    WaitRun Run(std::vector<std::string> args, std::function<void(const std::string& err)> during_wait = {},
                const std::string& public_key = {}) {
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        const std::map<std::string, std::string> env = {
            {"F2FPAY_GATEWAY", sandbox_->gateway_url()},
            {"F2FPAY_CA_FILE", sandbox_->ca_file()},
            {"F2FPAY_APP_ID", sandbox_->app_id()},
            {"F2FPAY_PRIVATE_KEY", sandbox_->app_private_key_file()},
            {"F2FPAY_PUBLIC_KEY", public_key.empty() ? sandbox_->gateway_public_key_file() : public_key},
        };
        int ticks = 0;
        const cli::TCliContext context{
            .getenv = [&env](const std::string& name) -> std::optional<std::string> {
                const auto it = env.find(name);
                return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
            },
            .in = in,
            .out = out,
            .err = err,
            .clock = SystemClock(),
            .transport = nullptr,
            .err_is_terminal = false,
            .sleep =
                [&](std::chrono::milliseconds duration) {
                    EXPECT_LT(++ticks, 200) << "the wait does not end";
                    sandbox_->AdvanceClock(std::chrono::duration_cast<std::chrono::seconds>(duration));
                    if (during_wait) {
                        during_wait(err.str());
                    }
                    return ticks < 200;
                },
        };
        const int status = cli::RunCli(args, context);
        return {status, out.str(), err.str()};
    }

    // How many trades of this order number the buyer's page lists.
    static int TradesOf(const std::string& out_trade_no) {
        const std::string page = sandbox_->Get("/");
        const std::string cell = "<tr><td>" + out_trade_no + "</td>";
        int count = 0;
        for (std::size_t at = page.find(cell); at != std::string::npos; at = page.find(cell, at + 1)) {
            ++count;
        }
        return count;
    }

    static std::string QrCodeIn(const std::string& err) {
        std::smatch match;
        static const std::regex line("qr_code: (\\S+)");
        return std::regex_search(err, match, line) ? match[1].str() : std::string();
    }

    static SandboxProcess* sandbox_;
};

SandboxProcess* CliWaitTest::sandbox_ = nullptr;

std::vector<std::string> Pay(const std::string& out_trade_no, const std::string& auth_code,
                             std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"pay",       "--out_trade_no", out_trade_no,     "--auth_code", auth_code,
                                     "--subject", "测试",           "--total_amount", "12.34"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST_F(CliWaitTest, BarcodePaymentsRunToTheirEnd) {
    struct Case {
        const char* what;
        std::string out_trade_no;
        std::string auth_code;
        std::vector<std::string> wait;
        int status;
        std::string outcome;      // on standard error
        std::string trade_status; // in the last answer on standard output
    };
    const std::vector<Case> cases = {
        {"buyer confirms by themself",
         "W1",
         "280000000000000040",
         {"--wait"},
         0,
         "f2fpay: paid 12.34",
         R"("trade_status":"TRADE_SUCCESS")"},
        {"buyer never confirms: cancelled",
         "W2",
         "280000000000000050",
         {"--wait=15"},
         4,
         "f2fpay: not paid: the trade was cancelled, nothing was charged",
         R"("action":"close")"},
        {"balance short: refused at once",
         "W3",
         "280000000000000020",
         {"--wait"},
         4,
         "f2fpay: not paid: 买家余额不足",
         R"("sub_code":"ACQ.BUYER_BALANCE_NOT_ENOUGH")"},
        {"paid at once", "W4", "281234567890123456", {"--wait"}, 0, "f2fpay: paid 12.34", R"("code":"10000")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WaitRun run = Run(Pay(c.out_trade_no, c.auth_code, c.wait));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.outcome), std::string::npos) << run.err;
        EXPECT_NE(run.out.find(c.trade_status), std::string::npos) << run.out;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << "one answer on standard output";
    }
    EXPECT_NE(Run({"query", "--out_trade_no", "W2"}).out.find("TRADE_CLOSED"), std::string::npos);
}

TEST_F(CliWaitTest, ALostAnswerIsSettledWithoutASecondCharge) {
    sandbox_->InjectFault("close");
    const WaitRun run = Run(Pay("W5", "281234567890123456", {"--wait"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("the outcome is not known"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(R"("trade_status":"TRADE_SUCCESS")"), std::string::npos) << run.out;
    EXPECT_EQ(TradesOf("W5"), 1);

    // Without --wait the order number is named, so that it is queried before anyone tries again.
    sandbox_->InjectFault("close");
    const WaitRun lost = Run({"pay", "--auth_code", "281234567890123456", "--subject", "s", "--total_amount", "1"});
    EXPECT_EQ(lost.status, 1);
    std::smatch number;
    ASSERT_TRUE(std::regex_search(lost.err, number, std::regex("^out_trade_no: (\\d{17})\n"))) << lost.err;
    EXPECT_NE(lost.err.find("query it later with: f2fpay query --out_trade_no " + number[1].str()), std::string::npos)
        << lost.err;
}

TEST_F(CliWaitTest, QrOrdersWaitForTheBuyer) {
    bool paid_on_page = false;
    const WaitRun paid =
        Run({"precreate", "--out_trade_no", "Q1", "--subject", "s", "--total_amount", "0.01", "--wait"},
            [&](const std::string& err) {
                if (!paid_on_page && !QrCodeIn(err).empty()) {
                    sandbox_->BuyerPays(QrCodeIn(err));
                    paid_on_page = true;
                }
            });
    EXPECT_EQ(paid.status, 0) << paid.err;
    EXPECT_NE(paid.out.find(R"("trade_status":"TRADE_SUCCESS")"), std::string::npos) << paid.out;

    const WaitRun expired =
        Run({"precreate", "--out_trade_no", "Q2", "--subject", "s", "--total_amount", "0.01", "--wait=20"});
    EXPECT_EQ(expired.status, 4) << expired.err;
    EXPECT_NE(expired.err.find("not scanned yet"), std::string::npos) << expired.err;
    // The order's code lived as long as the wait: nobody can pay it now.
    sandbox_->AdvanceClock(60s);
    int status = 0;
    sandbox_->Get(QrCodeIn(expired.err).substr(sandbox_->base_url().size()), &status);
    EXPECT_EQ(status, 410);
}

// A QR order's code stays payable for its life, which is at least a minute: "not paid" (exit 4)
// is said only once it has expired, however short --wait is, and a buyer may pay until then.
TEST_F(CliWaitTest, AQrOrderIsNotPaidUntilItsCodeHasExpired) {
    const WaitRun expired =
        Run({"precreate", "--out_trade_no", "Q3", "--subject", "s", "--total_amount", "0.01", "--wait=10"});
    EXPECT_EQ(expired.status, 4) << expired.err;
    EXPECT_NE(expired.err.find("the code stays payable until "), std::string::npos) << expired.err;
    EXPECT_NE(expired.err.find("not paid: the code expired unscanned, nothing was charged"), std::string::npos)
        << expired.err;
    // Right as the command ends, with no more time passing, nobody can pay it.
    int status = 0;
    sandbox_->Get(QrCodeIn(expired.err).substr(sandbox_->base_url().size()), &status);
    EXPECT_EQ(status, 410);

    // The buyer pays 30 s in, after the 10 s asked for: the wait is still on and sees it.
    int waited = 0;
    const WaitRun late =
        Run({"precreate", "--out_trade_no", "Q4", "--subject", "s", "--total_amount", "0.01", "--wait=10"},
            [&](const std::string& err) {
                if (++waited == 30) {
                    sandbox_->BuyerPays(QrCodeIn(err));
                }
            });
    EXPECT_EQ(late.status, 0) << late.err;
    EXPECT_NE(late.out.find(R"("trade_status":"TRADE_SUCCESS")"), std::string::npos) << late.out;
}

TEST_F(CliWaitTest, AMissingGatewayPublicKeySendsNothing) {
    const WaitRun run = Run(Pay("W6", "281234567890123456"), {}, "/nonexistent/pub.pem");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("获取公钥失败"), std::string::npos) << run.err;
    EXPECT_EQ(TradesOf("W6"), 0);
}

TEST_F(CliWaitTest, WaitIsAnOptionOfPayAndPrecreateWithWholeSeconds) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"query", "--out_trade_no", "W1", "--wait"}, Pay("W7", "28", {"--wait=0"}),
          Pay("W7", "28", {"--wait=5s"}), Pay("W7", "28", {"--wait="})}) {
        EXPECT_EQ(Run(args).status, 2);
    }
}

} // namespace
} // namespace f2fpay::testing
