// The English line after a failure's Chinese message: what went wrong and what to try.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "AliPay.h"
#include "CliTestKit.h"
#include "Hints.h"
#include "NotificationSamples.h"
#include "TestPki.h"
#include "Wording.h"

namespace f2fpay::testing {
namespace {

// The second line of stderr, without "f2fpay: ".
std::string HintLine(const std::string& err) {
    const std::size_t first = err.find('\n');
    if (first == std::string::npos || first + 1 >= err.size()) {
        return "";
    }
    std::string line = err.substr(first + 1);
    line = line.substr(0, line.find('\n'));
    return line.starts_with("f2fpay: ") ? line.substr(8) : line;
}

TEST_F(CliTest, FailuresGetAnEnglishHint) {
    TempDir dir;
    RunCommand("openssl pkcs8 -topk8 -in " + TestKeys().app.private_file +
               " -v2 aes-256-cbc -passout pass:secret -out " + dir.File("encrypted.pem"));
    struct Case {
        std::string name;
        std::string gateway;
        std::string answer;
        TErrorKind failure;
        std::vector<std::string> extra;
        std::string hint;
    };
    const std::string html = "<html><body>" + std::string(1200, 'x') + "</body></html>";
    const std::vector<Case> cases = {
        {"sandbox not running",
         "https://127.0.0.1:8443/gateway.do",
         "",
         TErrorKind::NotSent,
         {},
         "could not connect to 127.0.0.1:8443: is the sandbox running? (. ~/.cache/f2fpay-sandbox/sandbox.env)"},
        {"remote host unreachable",
         "https://gw.example.test/gateway.do",
         "",
         TErrorKind::NotSent,
         {},
         "nothing was sent: could not connect to gw.example.test:443 (check --gateway, --ca-file and the network)"},
        {"an HTML page",
         "https://127.0.0.1:8443/gateway.do",
         html,
         TErrorKind::Other,
         {},
         "the gateway answered an HTML page, not JSON (HTTP 200, 1.2 kB): is the gateway URL right?"},
        {"encrypted key",
         "https://127.0.0.1:8443/gateway.do",
         "",
         TErrorKind::Other,
         {"--private-key", dir.File("encrypted.pem")},
         "Private_Key: file " + dir.File("encrypted.pem") + ": encrypted key"},
        {"public key as the private key",
         "https://127.0.0.1:8443/gateway.do",
         "",
         TErrorKind::Other,
         {"--private-key", TestKeys().gateway.public_file},
         "Private_Key: file " + TestKeys().gateway.public_file + ": a public key where a private key was expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env["F2FPAY_GATEWAY"] = c.gateway;
        transport->answer = c.answer;
        transport->failure = c.failure == TErrorKind::NotSent ? "Couldn't connect to server" : "";
        transport->failure_kind = c.failure;
        std::vector<std::string> args = c.extra;
        args.insert(args.end(), {"query", "--trade_no", "T"});
        const CliRun run = Run(args);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(HintLine(run.err), c.hint) << run.err;
    }
}

TEST(Hints, HttpStatus) {
    EXPECT_EQ(cli::HintFor(EAliPayError::Http("HTTP 404", 404), "https://127.0.0.1:1/x", ""),
              "the gateway answered HTTP 404: is the gateway URL right?");
}

// The failure the client raises for what call does; the test fails when none comes.
template <class Call> EAliPayError FailureOf(Call call) {
    try {
        call();
    } catch (const EAliPayError& e) {
        return e;
    }
    ADD_FAILURE() << "no failure";
    return EAliPayError("");
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Every kind of failure whose message is Chinese only: the message stays as the client gives it,
// and an English line follows it.
TEST(Hints, EveryChineseFailureHasAnEnglishLine) {
    const std::string app = TestKeys().app.private_file;
    const std::string gateway = TestKeys().gateway.public_file;
    const auto client = [&](const std::string& app_id, const std::string& charset, const std::string& sign_type,
                            const std::string& url) {
        return [=] { TAliPay(app_id, app, gateway, charset, sign_type, "1.0", {.gateway_url = url}); };
    };
    const std::string url = "https://127.0.0.1:1/gateway.do";
    TAliPay made("2021000000000001", app, gateway, "utf-8", "RSA2", "1.0", {.gateway_url = url});
    const TNotificationVerifier verifier("2021000000000001", gateway);
    const struct {
        const char* what;
        EAliPayError error;
        std::string message;
        std::string hint;
    } cases[] = {
        {"no application id", FailureOf(client("", "utf-8", "RSA2", url)), "app_id(应用ID)为空",
         "app_id is empty: it is required"},
        {"an unknown sign type", FailureOf(client("a", "utf-8", "RSA3", url)), "sign_type(签名类型)只能是RSA或RSA2",
         "sign_type can only be RSA or RSA2"},
        {"an unknown charset", FailureOf(client("a", "latin1", "RSA2", url)), "charset(编码格式)只能是utf-8或gbk",
         "charset can only be utf-8 or gbk"},
        {"a gateway that is not https", FailureOf(client("a", "utf-8", "RSA2", "http://x/")),
         "gateway(网关地址)只能是https://地址: http://x/", "the gateway address must be an https:// URL"},
        {"neither order number", FailureOf([&] { made.query("2024-03-05 06:07:08", "", ""); }),
         "out_trade_no(商户订单号)或trade_no(支付宝交易号)都为空",
         "out_trade_no and trade_no are both empty: give one of them"},
        {"no timestamp", FailureOf([&] { made.query("", "A1", ""); }), "timestamp(发送请求的时间)为空",
         "timestamp is empty: it is required"},
        {"a key file that is not there", FailureOf([&] {
             TAliPay("a", "/nonexistent/app.pem", gateway, "utf-8", "RSA2", "1.0", {.gateway_url = url})
                 .query("2024-03-05 06:07:08", "A1", "");
         }),
         "获取私钥失败", "Private_Key: file /nonexistent/app.pem: file not found"},
        {"a certificate file that is not there", FailureOf([&] {
             TAliPay("a", app,
                     TCertificateTexts{"/nonexistent/app.crt", "/nonexistent/gw.crt", "/nonexistent/root.crt"}, "utf-8",
                     "RSA2", "1.0", {.gateway_url = url});
         }),
         "【App_Cert应用公钥证书】找不到证书文件 /nonexistent/app.crt",
         "the application's public key certificate (App_Cert) is not found"},
        {"a gateway certificate the root does not verify",
         EAliPayError("【Alipay_Cert支付宝公钥证书】文件 /x.crt 不能由支付宝根证书验证：certificate has expired",
                      TErrorKind::Key),
         "",
         "the Alipay public key certificate (Alipay_Cert) does not verify against the Alipay root certificate "
         "(OpenSSL: certificate has expired)"},
        {"no signature", EAliPayError("获取签名失败！", TErrorKind::Signing), "获取签名失败！",
         "the request could not be signed with the application's private key"},
        {"the gateway's refusal",
         EAliPayError::Gateway("交易不存在(ACQ.TRADE_NOT_EXIST)",
                               {"40004", "Business Failed", "ACQ.TRADE_NOT_EXIST", "交易不存在"}),
         "交易不存在(ACQ.TRADE_NOT_EXIST)",
         "the gateway refused the request: code 40004 (Business Failed), sub_code ACQ.TRADE_NOT_EXIST"},
        {"an answer without the operation's node", EAliPayError::Gateway("()", {}), "()",
         "the answer holds no result code for this operation (no answer node)"},
        {"a downloaded certificate refused", EAliPayError::SignatureRefused("下载的证书是CA证书，不是支付宝公钥证书"),
         "验证签名失败！",
         "the gateway certificate for the answer was refused: the downloaded gateway certificate is a CA's "
         "certificate, not the Alipay public key certificate"},
        {"a notification that is not a form", FailureOf([&] { verifier.Verify("a=1&a=2"); }),
         "通知格式错误：参数 a 出现两次", "the notification was refused: a field is given twice"},
        {"a notification without sign", FailureOf([&] { verifier.Verify("app_id=2021000000000001&charset=utf-8"); }),
         "验证签名失败！（通知没有 sign）", "the notification was refused: it carries no sign"},
        {"another application's notification", FailureOf([&] {
             TNotificationVerifier("2021000000000009", gateway)
                 .Verify(SignedNotification(PaidNotificationFields("utf-8"), "utf-8"));
         }),
         "", "the notification was refused: its app_id is not this application's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.message.empty()) {
            EXPECT_EQ(c.error.what(), c.message);
        }
        const std::string hint = cli::HintFor(c.error, url, "");
        EXPECT_EQ(hint, c.hint);
        EXPECT_TRUE(IsAscii(hint)) << hint;
    }
}

// A library's failure that reaches a front end as it is: our words first, the library's text after.
TEST(Wording, LibraryFailuresInOurWords) {
    const auto failure_of = [](auto call) -> std::string {
        try {
            call();
        } catch (const std::exception& e) {
            return FailureMessage(e);
        }
        return "no failure";
    };
    EXPECT_EQ(failure_of([] { const auto parsed = nlohmann::json::parse("{"); }),
              "the text is not valid JSON (the JSON reader: [json.exception.parse_error.101] parse error at line 1, "
              "column 2: syntax error while parsing object key - unexpected end of input; expected string literal)");
    EXPECT_EQ(failure_of([] { (void)nlohmann::json::parse("5").get<std::string>(); }),
              "the JSON text does not have the form expected (the JSON reader: [json.exception.type_error.302] type "
              "must be string, but is number)");
    EXPECT_EQ(failure_of([] { (void)nlohmann::json::object().at("x"); }),
              "the JSON text does not have the form expected (the JSON reader: [json.exception.out_of_range.403] key "
              "'x' not found)");
    EXPECT_TRUE(failure_of([] {
                    std::filesystem::create_directories("/dev/null/x");
                }).starts_with("a file could not be read or written (the file system: filesystem error: "));
    // Our own failures and anything else keep their messages.
    EXPECT_EQ(failure_of([] { throw EAliPayError("验证签名失败！", TErrorKind::BadSignature); }), "验证签名失败！");
    EXPECT_EQ(failure_of([] { throw std::runtime_error("as it is"); }), "as it is");
}

// The hint follows the transport's cause and the refusal's detail, whatever the message says.
TEST(Hints, FollowTheCauseNotTheText) {
    const std::string sandbox = "https://127.0.0.1:8443/gateway.do";
    const struct {
        const char* what;
        EAliPayError error;
        std::string hint;
    } cases[] = {
        {"TLS verification", EAliPayError::Transport("x", TErrorKind::NotSent, TTransportCause::TlsVerify),
         "the TLS certificate of 127.0.0.1:8443 did not verify against the trusted roots: for the sandbox, "
         "--ca-file is its ca.pem (. ~/.cache/f2fpay-sandbox/sandbox.env)"},
        {"CA file", EAliPayError::Transport("x", TErrorKind::NotSent, TTransportCause::CaFile),
         "the CA file cannot be read as PEM certificates: check --ca-file"},
        {"no connection",
         EAliPayError::Transport("SSL peer certificate", TErrorKind::NotSent, TTransportCause::Connect),
         "could not connect to 127.0.0.1:8443: is the sandbox running? (. ~/.cache/f2fpay-sandbox/sandbox.env)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cli::HintFor(c.error, sandbox, ""), c.hint);
    }
}

} // namespace
} // namespace f2fpay::testing
