/*
 * Runs the command line inside the test process: the fixture's members are packed into a context,
 * RunCli is called with it, and its status and both output texts come back as one value. The form
 * helpers decode what was posted, for the assertions. Run reads the members at the moment of the
 * call, so a test has to set them first.
 */
#include "CliTestKit.h"

#include <ctime>
#include <sstream>

#include "Cli.h"
#include "TestPki.h"

namespace f2fpay::testing {

TFormFields PostedForm(const std::string& body) {
    auto fields = ParseForm(body);
    EXPECT_TRUE(fields.has_value()) << body;
    // EXPECT_TRUE lets the test go on after a failure, so the caller then gets an empty list.
    return fields.value_or(TFormFields{});
}

std::string PostedField(const std::string& body, std::string_view name) {
    for (const auto& [field, value] : PostedForm(body)) {
        if (field == name) {
            return value;
        }
    }
    return {};
}

std::chrono::system_clock::time_point CliTest::FixedNow() {
    // tm_year counts from 1900 and tm_mon from 0, so 2 is March; with tm_isdst at -1, mktime works
    // out daylight saving itself.
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 6;
    local.tm_min = 7;
    local.tm_sec = 8;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(9);
}

void CliTest::SetUp() {
    env = {
        // Named, so that the notice of a run without any gateway set stays out of the tests that pin stderr.
        {"F2FPAY_GATEWAY", "https://openapi.alipay.com/gateway.do"},
        {"F2FPAY_APP_ID", kAppId},
        {"F2FPAY_PRIVATE_KEY", TestKeys().app.private_file},
        {"F2FPAY_PUBLIC_KEY", TestKeys().gateway.public_file},
    };
}

CliRun CliTest::Run(const std::vector<std::string>& args) {
    std::istringstream in(stdin_text);
    std::ostringstream out;
    std::ostringstream err;
    const cli::TCliContext context{
        .getenv = [this](const std::string& name) -> std::optional<std::string> {
            const auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        .in = in,
        .out = out,
        .err = err,
        .clock = clock,
        .transport = transport,
        .out_is_terminal = out_is_terminal,
        .err_is_terminal = err_is_terminal,
    };
    const int status = cli::RunCli(args, context);
    return {status, out.str(), err.str()};
}

} // namespace f2fpay::testing
