// Usage errors (exit 2, a message and the usage, nothing sent) and the help texts.
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "CliTestKit.h"

namespace f2fpay::testing {
namespace {

struct UsageCase {
    std::vector<std::string> args;
    std::string message;
    std::string usage_of; // the operation whose usage follows, or "OPERATION"
};

TEST_F(CliTest, UsageErrorsSendNothing) {
    const std::vector<UsageCase> cases = {
        {{}, "no command given", "OPERATION"},
        {{"refnd", "--trade_no", "T"}, "unknown command 'refnd'; did you mean refund?", "OPERATION"},
        {{"qurey", "--trade_no", "T"}, "unknown command 'qurey'; did you mean query?", "OPERATION"},
        {{"refund-qurey"}, "unknown command 'refund-qurey'; did you mean refund-query?", "OPERATION"},
        {{"xyz"}, "unknown command 'xyz'", "OPERATION"},
        {{"query", "--out_trade_n", "1"},
         "query has no parameter --out_trade_n; did you mean --out_trade_no?",
         "query"},
        {{"--gatway", "https://h/", "query"}, "query has no parameter --gatway; did you mean --gateway?", "query"},
        {{"--verbos=1", "query"}, "query has no parameter --verbos; did you mean --verbose?", "query"},
        {{"help", "qurey"}, "unknown command 'qurey'; did you mean query?", "OPERATION"},
        {{"cert-s", "a.pem"}, "unknown command 'cert-s'; did you mean cert-sn?", "OPERATION"},
        {{"lisen"}, "unknown command 'lisen'; did you mean listen?", "OPERATION"},
        {{"query", "--wait", "--trade_no", "T"}, "--wait is an option of pay and precreate only", "query"},
        {{"settle", "--today"}, "--today is an option of history only", "settle"},
        {{"history", "--profil", "shop"}, "history has no option --profil; did you mean --profile?", "history"},
        {{"listen", "--port", "x"}, "--port takes a port number from 0 to 65535", "listen"},
        {{"refund-query", "--out_request_n", "R"},
         "fastpay_refund_query has no parameter --out_request_n; did you mean --out_request_no?",
         "fastpay_refund_query"},
        {{"--bogus", "1", "query", "--trade_no", "T"}, "query has no parameter --bogus", "query"},
        {{"query", "--refund_amount", "1", "--trade_no", "T"}, "query has no parameter --refund_amount", "query"},
        {{"query", "--timestamp=1", "--out_trade_no"}, "missing value for --out_trade_no", "query"},
        {{"pay", "--subject", "--verbose", "--auth_code", "28"}, "missing value for --subject", "pay"},
        {{"query", "--qr", "--trade_no", "T"}, "--qr is an option of precreate only", "query"},
        {{"query", "cancel", "--trade_no", "T"}, "unexpected argument 'cancel'", "query"},
        {{"--verbose=yes", "query", "--trade_no", "T"}, "--verbose takes no value", "query"},
        {{"query", "--trade_no", "1", "--trade_no=2"}, "--trade_no is given more than once", "query"},
        {{"-x", "query", "--trade_no", "T"}, "unknown option -x", "query"},
        {{"--out_trade_no", "1"}, "unknown option --out_trade_no", "OPERATION"},
        {{"--private-key", "-", "--public-key", "-", "query", "--trade_no", "T"},
         "only one of --private-key and --public-key can be read from standard input",
         "query"},
    };
    transport->answer = "";
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) {
            joined += " " + arg;
        }
        SCOPED_TRACE("f2fpay" + joined);
        const CliRun run = Run(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // One line: the message, then where the help is.
        const std::string help = c.usage_of == "OPERATION" ? "f2fpay help" : "f2fpay help " + c.usage_of;
        EXPECT_EQ(run.err, "f2fpay: " + c.message + " (" + help + " shows the usage)\n");
    }
    EXPECT_TRUE(transport->calls.empty());
}

// The lines of the help that describe a parameter or option "--name ...", by name.
std::map<std::string, std::string> OptionLines(const std::string& help) {
    std::map<std::string, std::string> lines;
    std::istringstream in(help);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("  --")) {
            const std::size_t end = line.find(' ', 4);
            lines[line.substr(4, end == std::string::npos ? end : end - 4)] = line;
        }
    }
    return lines;
}

struct HelpCase {
    std::string operation;
    std::size_t parameters;              // how many, timestamp not among them
    std::set<std::string> required;      // marked "[required"
    std::set<std::string> some_optional; // listed and not marked
};

TEST_F(CliTest, OperationHelpListsParametersWithRequiredOnesMarked) {
    const std::vector<HelpCase> cases = {
        {"pay", 24, {"out_trade_no", "auth_code", "subject", "total_amount"}, {"timeout_express", "goods_body"}},
        {"precreate", 21, {"out_trade_no", "total_amount", "subject"}, {"qr_code_timeout_express", "show_url"}},
        {"query", 2, {"out_trade_no", "trade_no"}, {}},
        {"cancel", 2, {"out_trade_no", "trade_no"}, {}},
        {"close", 3, {"out_trade_no", "trade_no"}, {"operator_id"}},
        {"refund", 25, {"out_trade_no", "trade_no", "refund_amount"}, {"out_request_no", "desc"}},
        {"fastpay_refund_query", 4, {"out_trade_no", "trade_no", "out_request_no"}, {"org_pid"}},
    };
    env.clear(); // help needs no credentials
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        for (const auto& args : {std::vector<std::string>{c.operation, "--help"}, {"--help", c.operation}}) {
            const CliRun run = Run(args);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            const auto lines = OptionLines(run.out);
            std::size_t parameters = 0;
            for (const auto& [name, line] : lines) {
                parameters += line.find(" VALUE") != std::string::npos ? 1 : 0;
            }
            EXPECT_EQ(parameters, c.parameters);
            for (const auto& name : c.required) {
                ASSERT_TRUE(lines.contains(name)) << name;
                EXPECT_NE(lines.at(name).find("[required"), std::string::npos) << lines.at(name);
            }
            for (const auto& name : c.some_optional) {
                ASSERT_TRUE(lines.contains(name)) << name;
                EXPECT_EQ(lines.at(name).find("[required"), std::string::npos) << lines.at(name);
            }
            // The common options are listed too; timestamp is one of them, not a parameter.
            for (const char* option : {"gateway", "ca-file", "app-id", "private-key", "public-key", "charset",
                                       "sign-type", "version", "timestamp", "verbose"}) {
                EXPECT_TRUE(lines.contains(option)) << option;
            }
            EXPECT_EQ(lines.at("timestamp").find(" VALUE"), std::string::npos);
        }
    }
    EXPECT_TRUE(transport->calls.empty());
}

TEST_F(CliTest, HelpCommandAndAliases) {
    env.clear();
    EXPECT_EQ(Run({"help"}).out, Run({"--help"}).out);
    EXPECT_EQ(Run({"help", "refund"}).out, Run({"refund", "--help"}).out);
    const CliRun alias_help = Run({"help", "refund-query"});
    EXPECT_EQ(alias_help.status, 0);
    EXPECT_EQ(alias_help.out, Run({"fastpay_refund_query", "--help"}).out);
    EXPECT_NE(Run({"help"}).out.find("\n  fastpay_refund_query (refund-query)"), std::string::npos);
    EXPECT_TRUE(transport->calls.empty());
}

TEST_F(CliTest, AnAliasRunsItsOperation) {
    transport->answer = "";
    Run({"refund-query", "--out_trade_no", "1", "--out_request_no", "R1"});
    ASSERT_EQ(transport->calls.size(), 1u);
    EXPECT_EQ(PostedField(transport->calls[0].body, "method"), "alipay.trade.fastpay.refund.query");
}

TEST_F(CliTest, GeneralHelpListsOperationsAndWarnsAboutKeysOnTheCommandLine) {
    const CliRun run = Run({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const char* operation : {"pay", "precreate", "query", "refund", "fastpay_refund_query", "cancel", "close"}) {
        EXPECT_NE(run.out.find("\n  " + std::string(operation) + " "), std::string::npos) << operation;
    }
    EXPECT_NE(run.out.find("visible to other users of this machine"), std::string::npos);
    EXPECT_NE(run.out.find("path of a key file"), std::string::npos);
    for (const char* variable :
         {"F2FPAY_GATEWAY", "F2FPAY_CA_FILE", "F2FPAY_APP_ID", "F2FPAY_PRIVATE_KEY", "F2FPAY_PUBLIC_KEY"}) {
        EXPECT_NE(run.out.find(variable), std::string::npos) << variable;
    }
    EXPECT_TRUE(transport->calls.empty());
}

} // namespace
} // namespace f2fpay::testing
