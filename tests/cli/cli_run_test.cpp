// The command line's contract with a recording transport: exit statuses and outputs, where
// the common texts come from, keys on standard input, --verbose, and every parameter
// reaching its member of the request.
#include <functional>
#include <optional>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Catalogue.h"
#include "CliTestKit.h"
#include "TestPki.h"

namespace f2fpay::testing {
namespace {

// The English line after a failure to reach the (production) gateway.
const std::string kNotSentHint = "f2fpay: nothing was sent: could not connect to openapi.alipay.com:443 (check "
                                 "--gateway, --ca-file and the network)\n";
// The failure of a client made without an application id, and its English line.
const std::string kNoAppId = "f2fpay: app_id(应用ID)为空\nf2fpay: app_id is empty: it is required\n";
// The English line after the query's refusal in QueryNotExist().
const std::string kNotExistHint =
    "f2fpay: the gateway refused the request: code 40004 (Business Failed), sub_code ACQ.TRADE_NOT_EXIST\n";

// Made on first use: the keys behind them are made when the first test runs.
const std::string& QueryOk() {
    static const std::string answer = SignedAnswer(
        "alipay_trade_query_response",
        R"({"code":"10000","msg":"Success","out_trade_no":"A1","trade_no":"2024030522001","trade_status":"TRADE_SUCCESS"})");
    return answer;
}
const std::string& QueryNotExist() {
    static const std::string answer = SignedAnswer(
        "alipay_trade_query_response",
        R"({"code":"40004","msg":"Business Failed","sub_code":"ACQ.TRADE_NOT_EXIST","sub_msg":"交易不存在"})");
    return answer;
}

struct ExitCase {
    std::string name;
    std::vector<std::string> args;
    std::string answer;  // what the gateway answers
    std::string failure; // when set, the post fails with this message instead
    int status;
    std::string out;
    std::string err;
    std::size_t posts;
    TErrorKind failure_kind = TErrorKind::Other;
};

TEST_F(CliTest, ExitStatusAndOutputs) {
    const std::vector<std::string> pay = {
        "pay", "--auth_code", "283456789012345678", "--subject", "s", "--total_amount", "1"};
    const std::string made_up = "out_trade_no: 20240305060708009\n";
    const std::string query_later =
        "f2fpay: the request may have reached the gateway: query it later with: f2fpay query --out_trade_no "
        "20240305060708009 before trying again\n";
    const std::vector<std::string> query = {"query", "--out_trade_no", "A1"};
    const std::vector<ExitCase> cases = {
        {"success", query, QueryOk(), "", 0, QueryOk() + "\n", "", 1},
        {"error code", query, QueryNotExist(), "", 1, QueryNotExist() + "\n",
         "f2fpay: 交易不存在(ACQ.TRADE_NOT_EXIST)\n" + kNotExistHint, 1},
        {"blank answer", query, " \r\n", "", 3, "", "f2fpay: the gateway's answer was blank\n", 1},
        {"no answer", query, "", "HTTP 502 Bad Gateway", 1, "", "f2fpay: HTTP 502 Bad Gateway\n", 1},
        {"gateway not reached", query, "", "Could not connect", 5, "", "f2fpay: Could not connect\n" + kNotSentHint, 1,
         TErrorKind::NotSent},
        {"a payment whose answer was lost names its order number", pay, "", "timed out", 1, "",
         made_up + "f2fpay: timed out\n" + query_later, 1, TErrorKind::NoAnswer},
        {"a payment never sent needs no query", pay, "", "Could not connect", 5, "",
         made_up + "f2fpay: Could not connect\n" + kNotSentHint, 1, TErrorKind::NotSent},
        {"operation check",
         {"query"},
         QueryOk(),
         "",
         2,
         "",
         "f2fpay: out_trade_no(商户订单号)或trade_no(支付宝交易号)都为空\nf2fpay: out_trade_no and trade_no are both "
         "empty: "
         "give one of them\n",
         0},
        {"empty app id", {"--app-id", "", "query", "--trade_no", "T"}, QueryOk(), "", 2, "", kNoAppId, 0},
        {"unknown sign type",
         {"query", "--trade_no", "T", "--sign-type", "RSA3"},
         QueryOk(),
         "",
         2,
         "",
         "f2fpay: sign_type(签名类型)只能是RSA或RSA2\nf2fpay: sign_type can only be RSA or RSA2\n",
         0},
        {"empty value is passed, not replaced by the default order number",
         {"pay", "--out_trade_no=", "--auth_code", "283456789012345678", "--subject", "s", "--total_amount", "1"},
         QueryOk(),
         "",
         2,
         "",
         "f2fpay: out_trade_no(商户订单号)为空\nf2fpay: out_trade_no is empty: it is required\n",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport = std::make_shared<FakeTransport>();
        transport->answer = c.answer;
        transport->failure = c.failure;
        transport->failure_kind = c.failure_kind;
        const CliRun run = Run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(transport->calls.size(), c.posts);
    }
}

TEST_F(CliTest, CommonOptionsReachTheRequest) {
    transport->answer = "";
    // Options and parameters on both sides of the operation, in both forms; values untrimmed.
    EXPECT_EQ(Run({"--subject", " 测试 商品 ", "pay", "--auth_code=283456789012345678", "--total_amount", "1.00",
                   "--body", ""})
                  .status,
              3);
    ASSERT_EQ(transport->calls.size(), 1u);
    const std::string& body = transport->calls[0].body;
    EXPECT_EQ(PostedField(body, "biz_content"),
              R"({"out_trade_no":"20240305060708009","scene":"bar_code","auth_code":"283456789012345678",)"
              R"("subject":" 测试 商品 ","total_amount":"1.00"})");
    // The timestamp names the clock's instant, read at UTC+8 whatever this machine's zone.
    EXPECT_EQ(ReadTimestamp(PostedField(body, "timestamp")), std::chrono::floor<std::chrono::seconds>(FixedNow()));
    EXPECT_EQ(PostedField(body, "charset"), "utf-8");
    EXPECT_EQ(PostedField(body, "sign_type"), "RSA2");
    EXPECT_EQ(PostedField(body, "version"), "1.0");
    EXPECT_EQ(transport->calls[0].url, "https://openapi.alipay.com/gateway.do");

    EXPECT_EQ(Run({"precreate", "--timestamp", "2030-01-02 03:04:05", "--out_trade_no", "X1", "--total_amount", "2",
                   "--subject", "s", "--charset=gbk", "--sign-type", "RSA", "--version", "2.0"})
                  .status,
              3);
    ASSERT_EQ(transport->calls.size(), 2u);
    const std::string& second = transport->calls[1].body;
    EXPECT_EQ(PostedField(second, "timestamp"), "2030-01-02 03:04:05");
    EXPECT_EQ(PostedField(second, "biz_content"), R"({"out_trade_no":"X1","total_amount":"2","subject":"s"})");
    EXPECT_EQ(PostedField(second, "charset"), "gbk");
    EXPECT_EQ(PostedField(second, "sign_type"), "RSA");
    EXPECT_EQ(PostedField(second, "version"), "2.0");
}

// Every name and value of a JSON object text and of the one-object arrays nested in it.
void CollectMembers(const nlohmann::ordered_json& node, std::map<std::string, std::string>& key_of_value) {
    for (const auto& [key, value] : node.items()) {
        if (value.is_string()) {
            key_of_value[value.get<std::string>()] = key;
        } else if (value.is_array() && !value.empty()) {
            CollectMembers(value.front(), key_of_value);
        }
    }
}

// A value of its own for each parameter, "v_NAME"; one that passes the local checks, or of the
// form a parameter with a form wants.
std::string ValueOf(const TParam& param) {
    static const std::map<std::string_view, std::string> kChecked = {
        {"total_amount", "1.01"},
        {"refund_amount", "1.02"},
        {"discountable_amount", "1.03"},
        {"undiscountable_amount", "1.04"},
        {"auth_code", "2812345678901234567"},
    };
    if (const auto it = kChecked.find(param.name); it != kChecked.end()) {
        return it->second;
    }
    return param.form != nullptr ? std::string(param.example) : "v_" + std::string(param.name);
}

TEST_F(CliTest, EveryParameterReachesItsMember) {
    transport->answer = "";
    for (const auto& operation : TradeOperations()) {
        SCOPED_TRACE(std::string(operation.name));
        std::vector<std::string> args = {std::string(operation.name)};
        for (const auto& param : operation.params) {
            if (!param.IsArgument()) {
                continue;
            }
            args.push_back("--" + std::string(param.name));
            args.push_back(ValueOf(param));
        }
        transport->calls.clear();
        EXPECT_EQ(Run(args).status, 3);
        ASSERT_EQ(transport->calls.size(), 1u);
        EXPECT_EQ(PostedField(transport->calls[0].body, "method"), operation.method);
        std::map<std::string, std::string> key_of_value;
        CollectMembers(nlohmann::ordered_json::parse(PostedField(transport->calls[0].body, "biz_content")),
                       key_of_value);
        for (const auto& param : operation.params) {
            if (!param.IsArgument()) {
                continue;
            }
            if (param.common) {
                // Beside app_id and method in the form, not in biz_content.
                EXPECT_EQ(PostedField(transport->calls[0].body, param.key), ValueOf(param));
                EXPECT_FALSE(key_of_value.contains(ValueOf(param))) << param.name;
                continue;
            }
            const std::string expected_key = param.name == "goods_body" ? "body" : std::string(param.name);
            EXPECT_EQ(key_of_value[ValueOf(param)], expected_key) << param.name;
        }
    }
}

struct EnvCase {
    std::string name;
    std::map<std::string, std::optional<std::string>> env; // nullopt: the variable is not set
    std::vector<std::string> args;
    int status;
    std::string app_id; // posted, when the request was sent
    std::string url;
    std::string err;
};

TEST_F(CliTest, OptionWinsOverVariable) {
    const std::string production = "https://openapi.alipay.com/gateway.do";
    const std::vector<std::string> query = {"query", "--trade_no", "T"};
    auto with = [&](std::vector<std::string> front) {
        front.insert(front.end(), query.begin(), query.end());
        return front;
    };
    const std::vector<EnvCase> cases = {
        {"variables", {{"F2FPAY_APP_ID", "env-app"}}, query, 0, "env-app", production, ""},
        {"option over variable",
         {{"F2FPAY_APP_ID", "env-app"}},
         with({"--app-id", "opt-app"}),
         0,
         "opt-app",
         production,
         ""},
        {"gateway variable",
         {{"F2FPAY_GATEWAY", "https://127.0.0.1:9/gateway.do"}},
         query,
         0,
         kAppId,
         "https://127.0.0.1:9/gateway.do",
         ""},
        {"gateway option over variable",
         {{"F2FPAY_GATEWAY", "https://127.0.0.1:9/gateway.do"}},
         with({"--gateway=https://localhost:8/gateway.do"}),
         0,
         kAppId,
         "https://localhost:8/gateway.do",
         ""},
        {"PEM text as the option's value",
         {},
         with({"--private-key", TestKeys().app.private_pem}),
         0,
         kAppId,
         production,
         ""},
        {"key option over variable",
         {},
         with({"--private-key", "not a key"}),
         2,
         "",
         "",
         "f2fpay: 获取私钥失败\nf2fpay: Private_Key: Base64 body: not a key (nor a file path)\n"},
        {"app id not set", {{"F2FPAY_APP_ID", std::nullopt}}, query, 2, "", "", kNoAppId},
        {"app id set empty", {{"F2FPAY_APP_ID", ""}}, query, 2, "", "", kNoAppId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const auto& [name, value] : c.env) {
            if (value) {
                env[name] = *value;
            } else {
                env.erase(name);
            }
        }
        transport = std::make_shared<FakeTransport>();
        transport->answer = QueryOk();
        const CliRun run = Run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        if (c.status == 0) {
            ASSERT_EQ(transport->calls.size(), 1u);
            EXPECT_EQ(PostedField(transport->calls[0].body, "app_id"), c.app_id);
            EXPECT_EQ(transport->calls[0].url, c.url);
        }
    }
}

struct StdinCase {
    std::string name;
    std::string option; // the key read from standard input
    std::string stdin_text;
    int status;
    std::string err;
    std::size_t posts = 1;
};

TEST_F(CliTest, KeyFromStandardInput) {
    const auto& keys = TestKeys();
    const std::vector<StdinCase> cases = {
        {"private PEM text", "--private-key", keys.app.private_pem, 0, ""},
        {"private bare body with a line end", "--private-key", PemBody(keys.app.private_pem) + "\n", 0, ""},
        {"private key file path with a line end", "--private-key", keys.app.private_file + "\r\n", 0, ""},
        {"public PEM text", "--public-key", keys.gateway.public_pem, 0, ""},
        // Standard input is what counts: the wrong public key there fails the answer's check.
        {"public key of another pair", "--public-key", keys.app.public_pem, 1,
         "f2fpay: 验证签名失败！\nf2fpay: the answer's signature does not verify with the gateway's public key: is "
         "--public-key the gateway's key (not the application's own)?\n"},
        // Reading stops after 64 KiB: more is refused before anything is parsed or sent (exit 2,
        // as for any key that cannot be read).
        {"a good key and a MiB of line ends", "--private-key", keys.app.private_pem + std::string(1 << 20, '\n'), 2,
         "f2fpay: standard input holds more than 64 KiB: not a key\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport = std::make_shared<FakeTransport>();
        transport->answer = QueryOk();
        stdin_text = c.stdin_text;
        const CliRun run = Run({"query", "--trade_no", "T", c.option, "-"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(transport->calls.size(), c.posts);
    }
}

TEST_F(CliTest, VerbosePrintsSignAndRequestButNoKey) {
    transport->answer = QueryNotExist();
    const CliRun run = Run({"--verbose", "query", "--trade_no", "T"});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(transport->calls.size(), 1u);
    const std::string sign = PostedField(transport->calls[0].body, "sign");
    ASSERT_FALSE(sign.empty());
    EXPECT_EQ(run.err, "sign: " + sign +
                           "\nrequest: app_id=2021000000000001&biz_content={\"trade_no\":\"T\"}&charset=utf-8"
                           "&method=alipay.trade.query&sign_type=RSA2&timestamp=" +
                           FixedStamp() +
                           "&version=1.0"
                           "&sign=" +
                           sign + "\nf2fpay: 交易不存在(ACQ.TRADE_NOT_EXIST)\n" + kNotExistHint);
    // No line of the private key's body shows anywhere.
    const std::string key_body = PemBody(TestKeys().app.private_pem);
    for (std::size_t at = 0; at + 64 <= key_body.size(); at += 64) {
        EXPECT_EQ(run.err.find(key_body.substr(at, 64)), std::string::npos);
        EXPECT_EQ(run.out.find(key_body.substr(at, 64)), std::string::npos);
    }
}

// The request carries the buyer's payment code and the signature: it goes over https or not at all.
TEST_F(CliTest, GatewayOtherThanHttpsIsAUsageError) {
    struct Case {
        std::string name;
        std::vector<std::string> front; // before the operation
        std::string variable;           // F2FPAY_GATEWAY, when set
        std::string url;                // the one refused
    };
    const std::vector<Case> cases = {
        {"http option", {"--gateway", "http://127.0.0.1:9/gateway.do"}, "", "http://127.0.0.1:9/gateway.do"},
        {"file option", {"--gateway=file:///etc/hostname"}, "", "file:///etc/hostname"},
        {"no scheme", {"--gateway", "127.0.0.1:9/gateway.do"}, "", "127.0.0.1:9/gateway.do"},
        {"http variable", {}, "http://127.0.0.1:9/gateway.do", "http://127.0.0.1:9/gateway.do"},
        {"empty variable", {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.front.empty()) {
            env["F2FPAY_GATEWAY"] = c.variable;
        }
        transport = std::make_shared<FakeTransport>();
        transport->answer = QueryOk();
        std::vector<std::string> args = c.front;
        args.insert(args.end(), {"query", "--trade_no", "T"});
        const CliRun run = Run(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "f2fpay: the gateway's address must begin with https://: " + c.url +
                               " (f2fpay help query shows the usage)\n");
        EXPECT_TRUE(transport->calls.empty());
    }
}

// A hostile answer nested 100,000 levels deep, wherever it stands, fails as an answer that
// is not JSON; nothing deep is walked, copied or written.
TEST_F(CliTest, DeeplyNestedAnswerFailsAsNotJson) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string node = "alipay_trade_query_response";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"in the node", "{\"" + node + "\":{\"code\":\"10000\",\"x\":" + deep + "},\"sign\":\"x\"}"},
        {"in code", "{\"" + node + "\":{\"code\":" + deep + "}}"},
        {"in sign", "{\"" + node + "\":{\"code\":\"10000\"},\"sign\":" + deep + "}"},
        {"the whole answer", deep},
    };
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        transport->answer = answer;
        const CliRun run = Run({"query", "--trade_no", "T"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, ""); // not verified: never on standard output
        EXPECT_NE(run.err.find("nested deeper than 64 levels"), std::string::npos) << run.err.substr(0, 200);
    }
}

// A typing error in an amount, an order number or a payment code is refused before anything is
// sent, with the field named; --wait changes nothing to that.
TEST_F(CliTest, TypingErrorsAreRefusedBeforeSending) {
    struct Case {
        std::vector<std::string> args;
        std::string field;
    };
    const std::vector<Case> cases = {
        {{"pay", "--auth_code", "28", "--subject", "s", "--total_amount", "1"}, "auth_code(支付授权码)"},
        {{"pay", "--auth_code", "281234567890123456", "--subject", "s", "--total_amount", "1.005", "--wait"},
         "total_amount(订单总金额)"},
        {{"precreate", "--subject", "s", "--total_amount", "0"}, "total_amount(订单总金额)"},
        {{"refund", "--out_trade_no", "A1", "--refund_amount", "100000000.01"}, "refund_amount(退款金额)"},
        {{"query", "--out_trade_no", "A-1"}, "out_trade_no(商户订单号)"},
    };
    transport->answer = QueryOk();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const CliRun run = Run(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("f2fpay: " + c.field + "须为")) << run.err;
        EXPECT_TRUE(transport->calls.empty());
    }
}

// A success whose signature does not verify is no answer: nothing of it reaches standard output,
// where a pipeline would read it as paid; under --verbose standard error shows it, marked.
TEST_F(CliTest, AnAnswerThatDoesNotVerifyNeverReachesStandardOutput) {
    std::string forged = QueryOk();
    forged.replace(forged.find("\"A1\""), 4, "\"A2\"");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool shown_on_err;
    };
    const std::vector<Case> cases = {
        {"plain", {"query", "--trade_no", "T"}, false},
        {"verbose", {"--verbose", "query", "--trade_no", "T"}, true},
        {"json", {"--json", "query", "--trade_no", "T"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        transport->answer = forged;
        const CliRun run = Run(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("f2fpay: 验证签名失败！\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("unverified answer (not the gateway's word): " + forged + "\n") != std::string::npos,
                  c.shown_on_err)
            << run.err;
    }
    // The gateway's own refusal, verified, stays on standard output.
    transport->answer = QueryNotExist();
    EXPECT_EQ(Run({"query", "--trade_no", "T"}).out, QueryNotExist() + "\n");
}

// The private key is in the process's memory: the command line turns core dumps off for itself.
TEST_F(CliTest, TurnsCoreDumpsOff) {
    transport->answer = QueryOk();
    EXPECT_EQ(Run({"query", "--trade_no", "T"}).status, 0);
    rlimit core{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
    EXPECT_EQ(core.rlim_cur, 0u);
    EXPECT_EQ(core.rlim_max, 0u);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

} // namespace
} // namespace f2fpay::testing
