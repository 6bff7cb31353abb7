// The real f2fpay program as a process: its environment, standard input and exit status, over
// HTTPS on loopback to a test gateway and to f2fpay-sandbox.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "CliTestKit.h"
#include "Clock.h"
#include "FormCodec.h"
#include "ProcessRunner.h"
#include "TestPki.h"

#include "SandboxProcess.h"

namespace f2fpay::testing {
namespace {

ProcessResult RunF2fpay(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        const std::string& stdin_text = "") {
    return RunProcess(F2FPAY_CLI_BINARY, args, env, stdin_text);
}

TEST(CliProcess, QueryOverHttpsWithKeyFromStandardInput) {
    TempDir dir;
    const TestPki pki = MakeTestPki(dir);
    const std::string answer =
        SignedAnswer("alipay_trade_query_response", R"({"code":"10000","msg":"Success","trade_no":"T1"})");
    TlsServer server(pki.server_cert, pki.server_key, [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(answer, "text/html;charset=utf-8");
    });

    const ProcessResult run =
        RunF2fpay({"query", "--trade_no", "T1", "--private-key", "-"},
                  {"F2FPAY_GATEWAY=" + server.Url(), "F2FPAY_CA_FILE=" + pki.ca_file,
                   std::string("F2FPAY_APP_ID=") + kAppId, "F2FPAY_PUBLIC_KEY=" + TestKeys().gateway.public_file},
                  TestKeys().app.private_pem);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, answer + "\n");
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(server.request_count(), 1);
    const auto form = ParseForm(server.last_request().body);
    ASSERT_TRUE(form.has_value());
    EXPECT_NE(
        std::find(form->begin(), form->end(), std::pair<std::string, std::string>("method", "alipay.trade.query")),
        form->end());

    // Options instead of variables; without the test CA the gateway is not trusted and nothing is
    // sent: exit 5.
    const ProcessResult untrusted =
        RunF2fpay({"query", "--trade_no", "T1", "--gateway", server.Url(), "--app-id", kAppId, "--private-key",
                   TestKeys().app.private_file, "--public-key", TestKeys().gateway.public_file},
                  {});
    EXPECT_EQ(untrusted.status, 5);
    EXPECT_EQ(untrusted.out, "");
    EXPECT_TRUE(untrusted.err.starts_with("f2fpay: ")) << untrusted.err;
    EXPECT_EQ(server.request_count(), 1);

    EXPECT_EQ(RunF2fpay({"nosuch"}, {}).status, 2);
}

TEST(CliProcess, TimeoutOptionsBoundTheExchange) {
    TempDir dir;
    const TestPki pki = MakeTestPki(dir);
    // A gateway that answers after two seconds: --timeout 0.3 gives up first, and says the
    // request may have reached the gateway.
    TlsServer server(pki.server_cert, pki.server_key, [&](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        response.set_content("{}", "text/html;charset=utf-8");
    });
    const std::vector<std::string> env = {
        "F2FPAY_GATEWAY=" + server.Url(), "F2FPAY_CA_FILE=" + pki.ca_file, std::string("F2FPAY_APP_ID=") + kAppId,
        "F2FPAY_PRIVATE_KEY=" + TestKeys().app.private_file, "F2FPAY_PUBLIC_KEY=" + TestKeys().gateway.public_file};
    const ProcessResult run = RunF2fpay({"query", "--trade_no", "T1", "--timeout", "0.3", "--connect-timeout=5"}, env);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(server.request_count(), 1);
    for (const char* bad : {"0", "-1", "x", "1s", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(RunF2fpay({"query", "--trade_no", "T1", std::string("--timeout=") + bad}, env).status, 2);
    }
    EXPECT_EQ(server.request_count(), 1);
}

TEST(CliProcess, PayThenQueryAgainstTheSandbox) {
    SandboxProcess sandbox;
    const std::vector<std::string> env = sandbox.CliEnvironment();
    const ProcessResult pay = RunF2fpay({"pay", "--out_trade_no", "CLI20240305001", "--auth_code", "286543210987654321",
                                         "--subject", "测试商品", "--total_amount", "0.01"},
                                        env);
    ASSERT_FALSE(pay.timed_out);
    EXPECT_EQ(pay.status, 0) << pay.err;
    EXPECT_NE(pay.out.find(R"("code":"10000")"), std::string::npos) << pay.out;

    const ProcessResult query = RunF2fpay({"query", "--out_trade_no", "CLI20240305001"}, env);
    EXPECT_EQ(query.status, 0) << query.err;
    EXPECT_NE(query.out.find(R"("trade_status":"TRADE_SUCCESS")"), std::string::npos) << query.out;

    // A refused refund shows what the gateway echoes of the request.
    const ProcessResult refund =
        RunF2fpay({"refund", "--out_trade_no", "CLI20240305001", "--refund_amount", "0.02"}, env);
    EXPECT_EQ(refund.status, 1) << refund.err;
    EXPECT_NE(refund.out.find(R"("out_trade_no":"CLI20240305001","refund_fee":"0.00","send_back_fee":"0.00")"),
              std::string::npos)
        << refund.out;
}

// Whatever the machine's zone, the request's timestamp is Beijing time now.
TEST(CliProcess, TimestampsAreBeijingTimeInEveryZone) {
    SandboxProcess sandbox;
    for (const char* zone : {"TZ=UTC", "TZ=America/New_York", "TZ=Asia/Shanghai"}) {
        SCOPED_TRACE(zone);
        std::vector<std::string> env = sandbox.CliEnvironment();
        env.emplace_back(zone);
        const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        const ProcessResult run = RunF2fpay({"--verbose", "query", "--out_trade_no", "TZ1"}, env);
        const auto after = std::chrono::system_clock::now();
        const auto at = run.err.find("&timestamp=");
        ASSERT_NE(at, std::string::npos) << run.err;
        const auto sent = ReadTimestamp(run.err.substr(at + 11, 19));
        ASSERT_TRUE(sent) << run.err;
        EXPECT_GE(*sent, before);
        EXPECT_LE(*sent, after);
    }
}

// What a library says (libcurl, the JSON reader, SQLite) comes after what went wrong in our words.
TEST(CliProcess, LibraryMessagesComeAfterOurWords) {
    SandboxProcess sandbox;
    const std::vector<std::string> env = sandbox.CliEnvironment();
    const struct {
        const char* fault;
        std::string first_line;
    } faults[] = {
        {"close", "f2fpay: the connection closed before the whole answer came (libcurl: Transferred a partial file"},
        {"drop", "f2fpay: the connection closed before any answer came (libcurl: Server returned nothing"},
        {"html", "f2fpay: the answer is not valid JSON (the JSON reader: [json.exception.parse_error.101] parse error"},
    };
    for (const auto& c : faults) {
        SCOPED_TRACE(c.fault);
        sandbox.InjectFault(c.fault);
        const ProcessResult run = RunF2fpay({"query", "--out_trade_no", "LIB1"}, env);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(run.err.starts_with(c.first_line)) << run.err;
    }

    // A journal that is not a database: a warning in our words, and the query goes on.
    TempDir dir;
    const std::string junk = dir.File("journal.sqlite");
    WriteFile(junk, "not a database at all, but long enough to be read as a header by SQLite......\n");
    std::filesystem::permissions(junk, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::vector<std::string> with_journal = env;
    with_journal.push_back("F2FPAY_JOURNAL=" + junk);
    const ProcessResult journal = RunF2fpay({"query", "--out_trade_no", "LIB1"}, with_journal);
    EXPECT_NE(journal.err.find("f2fpay: warning: journal " + junk +
                               ": the file is not an SQLite database (SQLite: file is not a database); going on "
                               "without it\n"),
              std::string::npos)
        << journal.err;

    // A batch line that is not JSON.
    const ProcessResult batch = RunF2fpay({"batch"}, env, "{\"op\":\"query\",\n");
    EXPECT_NE(
        batch.out.find(R"("message":"the line is not valid JSON (the JSON reader: [json.exception.parse_error.101])"),
        std::string::npos)
        << batch.out;
}

} // namespace
} // namespace f2fpay::testing
