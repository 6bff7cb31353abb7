// The header's profile list: filled from the configuration file of a temporary XDG_CONFIG_HOME,
// a profile filling the header (certificate mode included) and naming the gateway, the way back
// to the header of start, and the files and profiles that cannot be used. No network.
#include <fstream>

#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QTemporaryDir>

#include "DeskFixture.h"

namespace f2fpay::desk::testing {
namespace {

class HeaderProfileTest : public DeskTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("f2fpay"));
        WriteConfig("# two merchants and a mistake\n"
                    "[shop]\n"
                    "gateway = https://127.0.0.1:2/shop.do\n"
                    "app-id = 2021000000000020\n"
                    "private-key = /keys/shop.pem\n"
                    "sign-type = rsa\n"
                    "timeout = 30\n"
                    "\n"
                    "[certs]\n"
                    "app-id = 2021000000000002\n"
                    "private-key = ~/cert_app_private.pem\n"
                    "app-cert = /certs/app.pem\n"
                    "gateway-cert = /certs/alipay.pem\n"
                    "root-cert = /certs/root.pem\n"
                    "charset = gbk\n"
                    "\n"
                    "[bad]\n"
                    "sign-type = SHA1\n");
        MakeForm(Start());
    }
    void WriteConfig(const std::string& text) const {
        std::ofstream(dir.filePath("f2fpay/config").toStdString()) << text;
    }
    static TDeskSettings Start() {
        TDeskSettings settings;
        settings.client.gateway_url = "https://127.0.0.1:9/start.do";
        settings.app_id = "2021000000000001";
        settings.private_key = "/start/app.pem";
        settings.public_key = "/start/gateway_public.pem";
        return settings;
    }
    QStringList Items(const char* name) const {
        QStringList items;
        auto* list = Find<QComboBox>(name);
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        return items;
    }

    QTemporaryDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir.path().toUtf8().constData()};
    ScopedEnv home{"HOME", "/home/cashier"};
    ScopedEnv profile{"F2FPAY_PROFILE", nullptr};
};

TEST_F(HeaderProfileTest, AProfileFillsTheHeaderAndNoneBringsTheStartBack) {
    EXPECT_EQ(Items("ComboBox_profile"), (QStringList{"（无）", "shop", "certs", "bad"}));
    EXPECT_EQ(Find<QComboBox>("ComboBox_profile")->currentText(), "（无）");
    struct Case {
        const char* profile;
        bool certificate;
        const char* app_id;
        const char* private_key;
        const char* app_cert;
        const char* charset;
        const char* sign_type;
        const char* title;
    };
    // What a profile does not hold stays as the window started; the public key too.
    const std::vector<Case> cases{
        {"shop", false, "2021000000000020", "/keys/shop.pem", "", "utf-8", "RSA",
         "f2fpay 当面付 — 公钥模式 — https://127.0.0.1:2/shop.do"},
        {"certs", true, "2021000000000002", "/home/cashier/cert_app_private.pem", "/certs/app.pem", "gbk", "RSA2",
         "f2fpay 当面付 — 公钥证书模式 — https://127.0.0.1:9/start.do"},
        {"（无）", false, "2021000000000001", "/start/app.pem", "", "utf-8", "RSA2",
         "f2fpay 当面付 — 公钥模式 — https://127.0.0.1:9/start.do"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Activate("ComboBox_profile", QString::fromUtf8(c.profile));
        EXPECT_EQ(messages, std::vector<QString>{});
        EXPECT_EQ(Find<QComboBox>("ComboBox_sign_mode")->currentIndex(), c.certificate ? 1 : 0);
        EXPECT_EQ(Find<QGroupBox>("GroupBox_certs")->isVisible(), c.certificate);
        EXPECT_EQ(Text("Edit_app_id"), c.app_id);
        EXPECT_EQ(Text("Memo_PrivateKey"), c.private_key);
        EXPECT_EQ(Text("Memo_PublicKey"), "/start/gateway_public.pem");
        EXPECT_EQ(Text("Edit_app_cert"), c.app_cert);
        EXPECT_EQ(Text("Edit_alipay_root_cert"), c.certificate ? "/certs/root.pem" : "");
        EXPECT_EQ(Find<QComboBox>("ComboBox_charset")->currentText(), c.charset);
        EXPECT_EQ(Find<QComboBox>("ComboBox_sign_type")->currentText(), c.sign_type);
        EXPECT_EQ(form->windowTitle(), QString::fromUtf8(c.title));
    }
}

TEST_F(HeaderProfileTest, AProfileThatCannotBeUsedChangesNothingAndSaysWhy) {
    Activate("ComboBox_profile", "shop");
    Activate("ComboBox_profile", "bad");
    EXPECT_EQ(messages, std::vector<QString>{"profile [bad]: sign-type 'SHA1' is not one of RSA, RSA2"});
    EXPECT_EQ(Find<QComboBox>("ComboBox_profile")->currentText(), "shop");
    EXPECT_EQ(Text("Edit_app_id"), "2021000000000020");
    EXPECT_EQ(Find<QComboBox>("ComboBox_sign_type")->currentText(), "RSA");

    // A file that holds a key text offers no profile, and its tooltip says why; the file is read
    // again each time the window is shown.
    WriteConfig("[leak]\nprivate-key = -----BEGIN PRIVATE KEY-----\n");
    form->hide();
    form->show();
    QApplication::processEvents();
    EXPECT_EQ(Items("ComboBox_profile"), QStringList{"（无）"});
    EXPECT_TRUE(Find<QComboBox>("ComboBox_profile")
                    ->toolTip()
                    .endsWith("line 2: private-key holds a key text; give the path of the key file instead"))
        << Find<QComboBox>("ComboBox_profile")->toolTip().toStdString();
    WriteConfig("[fixed]\napp-id = 2021000000000030\n");
    form->hide();
    form->show();
    QApplication::processEvents();
    EXPECT_EQ(Items("ComboBox_profile"), (QStringList{"（无）", "fixed"}));
    EXPECT_EQ(Find<QComboBox>("ComboBox_profile")->toolTip(), "");
}

TEST_F(HeaderProfileTest, AMerchantsProfileFillsTheTokenAndTheEnvironmentToo) {
    WriteConfig(
        "[merchant]\napp-id = 2021000000000003\napp_auth_token = 202401BBtoken\nauth_app_id = 2021000000000001\n");
    MakeForm(Start());
    EXPECT_EQ(Text("Edit_app_auth_token"), "");
    Activate("ComboBox_profile", "merchant");
    EXPECT_EQ(Text("Edit_app_id"), "2021000000000003");
    EXPECT_EQ(Text("Edit_app_auth_token"), "202401BBtoken");
    Activate("ComboBox_profile", "（无）");
    EXPECT_EQ(Text("Edit_app_auth_token"), "");

    ScopedEnv token("F2FPAY_APP_AUTH_TOKEN", "202401BBfromenv");
    ScopedEnv merchant("F2FPAY_AUTH_APP_ID", "2021000000000001");
    const TDeskSettings settings = TDeskSettings::FromEnvironment();
    EXPECT_EQ(settings.app_auth_token, "202401BBfromenv");
    EXPECT_EQ(settings.auth_app_id, "2021000000000001");
}

TEST_F(HeaderProfileTest, F2FPAY_PROFILEChoosesTheProfileAtStart) {
    struct Case {
        const char* profile;
        const char* app_id;
        std::vector<QString> messages;
    };
    const std::vector<Case> cases{
        {"certs", "2021000000000002", {}},
        {"nosuch", "2021000000000001", {"no profile [nosuch] in " + dir.filePath("f2fpay/config")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        messages.clear();
        TDeskSettings settings = Start();
        settings.profile = c.profile;
        MakeForm(std::move(settings));
        QApplication::processEvents();
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(Text("Edit_app_id"), c.app_id);
        EXPECT_EQ(Find<QComboBox>("ComboBox_profile")->currentText(), c.messages.empty() ? c.profile : "（无）");
    }
    ScopedEnv chosen("F2FPAY_PROFILE", "shop");
    EXPECT_EQ(TDeskSettings::FromEnvironment().profile, "shop");
}

} // namespace
} // namespace f2fpay::desk::testing
