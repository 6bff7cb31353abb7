// The English line after a failure's Chinese message: what went wrong and what to try.
#include <gtest/gtest.h>

#include "CliTestKit.h"
#include "Hints.h"
#include "TestPki.h"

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

TEST(Hints, HttpStatusAndKindsWithoutHint) {
    EXPECT_EQ(cli::HintFor(EAliPayError::Http("HTTP 404", 404), "https://127.0.0.1:1/x", ""),
              "the gateway answered HTTP 404: is the gateway URL right?");
    EXPECT_EQ(cli::HintFor(EAliPayError("subject(订单标题)为空", TErrorKind::Argument), "", ""), "");
    EXPECT_EQ(cli::HintFor(EAliPayError::Gateway("交易不存在(ACQ.TRADE_NOT_EXIST)", {}), "", ""), "");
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
        {"a refused gateway certificate", EAliPayError::SignatureRefused("下载的证书是CA证书，不是支付宝公钥证书"),
         "下载的证书是CA证书，不是支付宝公钥证书"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cli::HintFor(c.error, sandbox, ""), c.hint);
    }
}

} // namespace
} // namespace f2fpay::testing
