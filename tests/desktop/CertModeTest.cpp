// The window in certificate mode (公钥证书模式) against the sandbox's certificate-mode
// application: the SNs every request carries, the answers verified with the gateway certificate,
// a rotated gateway certificate fetched, certificates that cannot be used, and a profile that
// holds the certificate paths.
#include <QDir>
#include <QGroupBox>
#include <QTemporaryDir>

#include "Certificates.h"
#include "SandboxFixture.h"

namespace f2fpay::desk::testing {
namespace {

class CertModeTest : public SandboxTest {
protected:
    static QString Cert(const char* name) { return QString::fromStdString(sandbox->CertEnv(name)); }
    static std::string Sn(const char* name) {
        return CertificateSn(LoadCertificates(sandbox->CertEnv(name)).front().get());
    }
    static std::string RootSn() { return RootCertSn(LoadCertificates(sandbox->CertEnv("F2FPAY_ROOT_CERT"))); }

    // The header of the certificate-mode application, by hand; the gateway certificate as a PEM text.
    void UseCertificateApp() {
        Activate("ComboBox_sign_mode", "公钥证书模式");
        SetText("Edit_app_id", Cert("F2FPAY_APP_ID"));
        SetText("Memo_PrivateKey", Cert("F2FPAY_PRIVATE_KEY"));
        SetText("Edit_app_cert", Cert("F2FPAY_APP_CERT"));
        SetText("Edit_alipay_cert", QString::fromStdString(ReadFile(sandbox->CertEnv("F2FPAY_GATEWAY_CERT"))));
        SetText("Edit_alipay_root_cert", Cert("F2FPAY_ROOT_CERT"));
    }
    // Each call so far carried both SNs, and each answer but a failed one named the gateway
    // certificate that signed it.
    void ExpectCertificateCalls(const std::string& gateway_sn) const {
        const auto calls = transport->Calls();
        ASSERT_FALSE(calls.empty());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(transport->Field(i, "app_cert_sn"), Sn("F2FPAY_APP_CERT"));
            EXPECT_EQ(transport->Field(i, "alipay_root_cert_sn"), RootSn());
            EXPECT_EQ(nlohmann::json::parse(calls[i].answer).value("alipay_cert_sn", ""), gateway_sn);
        }
    }
    static std::string AnswerCertSn(const QString& memo) {
        return nlohmann::json::parse(memo.toStdString()).value("alipay_cert_sn", "");
    }
};

TEST_F(CertModeTest, EveryKindOfCallCarriesTheSnsAndIsVerifiedWithTheGatewayCertificate) {
    UseCertificateApp();
    EXPECT_EQ(form->windowTitle(), QString::fromStdString("f2fpay 当面付 — 公钥证书模式 — " + sandbox->gateway_url()));
    const QString order = PayOnce(); // the pay tab's flow
    EXPECT_EQ(messages, std::vector<QString>{});
    SetText("Edit_cx_out_trade_no", order); // an operation of its own
    Click("Button2");
    EXPECT_EQ(messages, std::vector<QString>{});
    EXPECT_EQ(RowValue("ListView_cx", "交易状态"), "TRADE_SUCCESS");
    SetText("Edit_tk_out_trade_no", order);
    SetText("Edit_tk_refund_amount", "1.00");
    SetText("Edit_tk_out_request_no", "R1");
    Click("Button3");
    EXPECT_EQ(messages, std::vector<QString>{});
    EXPECT_TRUE(Text("Memo_tk_out").contains(R"("code":"10000")")) << Text("Memo_tk_out").toStdString();
    EXPECT_EQ(Methods(), (std::vector<std::string>{"alipay.trade.pay", "alipay.trade.query", "alipay.trade.refund"}));
    ExpectCertificateCalls(Sn("F2FPAY_GATEWAY_CERT"));
    EXPECT_EQ(transport->Field(0, "app_id"), sandbox->CertEnv("F2FPAY_APP_ID"));

    // The same window back in public key mode signs as before, without the SNs.
    Activate("ComboBox_sign_mode", "公钥模式");
    SetText("Edit_app_id", QString::fromStdString(sandbox->app_id()));
    SetText("Memo_PrivateKey", QString::fromStdString(sandbox->app_private_key_file()));
    Click("Button2");
    EXPECT_EQ(messages.size(), 1u) << "the demo application has no such order";
    EXPECT_EQ(transport->Field(3, "app_cert_sn"), "");
    EXPECT_EQ(transport->Field(3, "alipay_root_cert_sn"), "");
    EXPECT_EQ(transport->Field(3, "app_id"), sandbox->app_id());
}

TEST_F(CertModeTest, ARotatedGatewayCertificateIsFetchedAndAnUntrustedOneIsRefusedAsABadSignature) {
    UseCertificateApp();
    const QString order = PayOnce();
    SetText("Edit_cx_out_trade_no", order);
    const std::string before = Sn("F2FPAY_GATEWAY_CERT");
    sandbox->RotateGatewayCert(); // the window still holds the certificate of before
    Click("Button2");
    EXPECT_EQ(messages, std::vector<QString>{});
    EXPECT_EQ(RowValue("ListView_cx", "交易状态"), "TRADE_SUCCESS");
    EXPECT_EQ(Methods(), (std::vector<std::string>{"alipay.trade.pay", "alipay.trade.query",
                                                   "alipay.open.app.alipaycert.download"}));
    EXPECT_NE(AnswerCertSn(Text("Memo_cx_out")), before);
    EXPECT_EQ(AnswerCertSn(Text("Memo_cx_out")), Sn("F2FPAY_GATEWAY_CERT")); // the one written since

    sandbox->RotateGatewayCert(/*untrusted=*/true);
    Click("Button2");
    ASSERT_EQ(messages.size(), 1u);
    // A downloaded certificate that does not chain could be anyone's: refused as any answer whose
    // signature does not verify.
    EXPECT_EQ(messages[0], "验证签名失败！");
    sandbox->RotateGatewayCert(); // trusted again for the tests after this one
}

TEST_F(CertModeTest, ACertificateThatCannotBeUsedIsTheClientsMessageAndNothingIsSent) {
    UseCertificateApp();
    const QString appCert = Cert("F2FPAY_APP_CERT");
    const QString gatewayCert = Cert("F2FPAY_GATEWAY_CERT");
    const QString key = Cert("F2FPAY_PRIVATE_KEY");
    const QString tlsCa = QString::fromStdString(sandbox->ca_file());
    struct Case {
        const char* name;
        const char* field;
        QString text;
        QString message; // its start
    };
    const std::vector<Case> cases{
        {"no such file", "Edit_app_cert", "/nonexistent/app.pem",
         "【App_Cert应用公钥证书】找不到证书文件 /nonexistent/app.pem"},
        {"empty", "Edit_alipay_root_cert", " ", "【Root_Cert支付宝根证书】证书为空"},
        {"a key file", "Edit_alipay_cert", key, "【Alipay_Cert支付宝公钥证书】文件 " + key + " 不是证书"},
        {"not chained to the bundle", "Edit_alipay_cert", tlsCa,
         "【Alipay_Cert支付宝公钥证书】文件 " + tlsCa + " 不能由支付宝根证书验证："},
        {"another key's certificate", "Edit_app_cert", gatewayCert,
         "【App_Cert应用公钥证书】文件 " + gatewayCert + " 的公钥与应用私钥不匹配"},
    };
    SetText("Edit_cx_out_trade_no", "20240101000000000");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseCertificateApp();
        SetText(c.field, c.text);
        messages.clear();
        Click("Button2");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].startsWith(c.message)) << messages[0].toStdString();
    }
    EXPECT_EQ(transport->Calls().size(), 0u);
}

TEST_F(CertModeTest, AProfileWithTheCertificatePathsRunsInCertificateMode) {
    QTemporaryDir config;
    ASSERT_TRUE(QDir(config.path()).mkpath("f2fpay"));
    std::ofstream(config.filePath("f2fpay/config").toStdString())
        << "[sandbox-cert]\n"
        << "gateway = " << sandbox->gateway_url() << "\n"
        << "app-id = " << sandbox->CertEnv("F2FPAY_APP_ID") << "\n"
        << "private-key = " << sandbox->CertEnv("F2FPAY_PRIVATE_KEY") << "\n"
        << "app-cert = " << sandbox->CertEnv("F2FPAY_APP_CERT") << "\n"
        << "gateway-cert = " << sandbox->CertEnv("F2FPAY_GATEWAY_CERT") << "\n"
        << "root-cert = " << sandbox->CertEnv("F2FPAY_ROOT_CERT") << "\n";
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().toUtf8().constData());
    TDeskSettings settings = Settings();
    settings.client.gateway_url = "https://127.0.0.1:9/gateway.do"; // the profile names the sandbox
    MakeForm(std::move(settings));
    Activate("ComboBox_profile", "sandbox-cert");
    EXPECT_TRUE(Find<QGroupBox>("GroupBox_certs")->isVisible());
    PayOnce();
    EXPECT_EQ(messages, std::vector<QString>{});
    EXPECT_EQ(Methods(), std::vector<std::string>{"alipay.trade.pay"});
    ExpectCertificateCalls(Sn("F2FPAY_GATEWAY_CERT"));
}

} // namespace
} // namespace f2fpay::desk::testing
