// Certificate mode on the command line: the three certificate options select it, the gateway's
// public key then is a usage error, and cert-sn prints the SNs the platform shows.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CertPki.h"
#include "CliTestKit.h"

namespace f2fpay::testing {
namespace {

// Fixed certificates whose SNs are known beforehand, so the tests can compare with literal values.
const std::string kCertDir = F2FPAY_CERT_FIXTURES;

const sandbox::TCertPki& Certs() {
    // Made on the first call and shared by all tests of this program. dir is declared before pki,
    // so the directory exists when the files are written and is removed only after pki is gone.
    static TempDir dir;
    static const sandbox::TCertPki pki = sandbox::EnsureCertPki(dir.path());
    return pki;
}

class CliCertTest : public CliTest {
protected:
    void SetUp() override {
        // The base version assigns env as a whole, so it has to run first or it would wipe these
        // entries. Its F2FPAY_PUBLIC_KEY stays in place on purpose.
        CliTest::SetUp();
        const auto& files = Certs().files;
        env["F2FPAY_PRIVATE_KEY"] = files.app_private_key().string();
        env["F2FPAY_APP_CERT"] = files.app_cert().string();
        env["F2FPAY_GATEWAY_CERT"] = files.gateway_cert().string();
        env["F2FPAY_ROOT_CERT"] = files.root_bundle().string();
    }
};

TEST_F(CliCertTest, TheThreeCertificatesSelectCertificateMode) {
    // F2FPAY_PUBLIC_KEY, left over in the environment, is ignored.
    const CliRun run = Run({"query", "--out_trade_no", "A1"});
    // ASSERT guards the access to calls[0]. Only the request is examined here, not the exit
    // status.
    ASSERT_EQ(transport->calls.size(), 1u) << run.err;
    EXPECT_EQ(PostedField(transport->calls[0].body, "app_cert_sn"), Certs().app_cert_sn);
    EXPECT_EQ(PostedField(transport->calls[0].body, "alipay_root_cert_sn"), Certs().root_sn);
}

TEST_F(CliCertTest, RefusesAnIncompleteOrMixedSetting) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        // An empty name matches no variable, so that case keeps the complete environment.
        const char* dropped; // a variable taken away
        std::string message;
    } cases[] = {
        {"public key beside the certificates",
         {"query", "--out_trade_no", "A1", "--public-key", "k.pem"},
         "",
         "--public-key has no place in certificate mode"},
        {"no root bundle",
         {"query", "--out_trade_no", "A1"},
         "F2FPAY_ROOT_CERT",
         "certificate mode needs all three of --app-cert, --gateway-cert and --root-cert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back the variable that an earlier case erased; without it the cases would depend on
        // their order.
        SetUp();
        env.erase(c.dropped);
        const CliRun run = Run(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // SetUp leaves the transport alone, so this one look after the loop covers every case.
    EXPECT_TRUE(transport->calls.empty());
}

TEST_F(CliCertTest, CertSnPrintsACertificatesSnAndABundlesRootSn) {
    // With --root the SNs of a bundle are joined by an underscore. A file that yields no SN gives
    // status 1 and no output, while leaving the file out is a usage error with status 2.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"cert-sn", kCertDir + "/chain.pem"}, 0, "193756dcc75cd0446310c7c69a5f0318\n"},
        {{"cert-sn", kCertDir + "/bundle.pem", "--root"},
         0,
         "5d847f6c08d503faec592b171b2afae4_1581ace8661f803be79f81a0fd7a3f9d\n"},
        {{"cert-sn", kCertDir + "/root_ec.pem", "--root"}, 1, ""},
        {{"cert-sn", kCertDir + "/missing.pem"}, 1, ""},
        {{"cert-sn"}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliRun run = Run(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

} // namespace
} // namespace f2fpay::testing
