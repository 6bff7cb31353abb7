// Profiles of ~/.config/f2fpay/config: which one is used, option > environment > profile, the
// refusal of key texts in the file, and the notice when no gateway is set anywhere.
#include <gtest/gtest.h>

#include "CliTestKit.h"
#include "TestPki.h"

namespace f2fpay::testing {
namespace {

class ProfileTest : public CliTest {
protected:
    TempDir home;
    void SetUp() override {
        CliTest::SetUp();
        env.erase("F2FPAY_GATEWAY");
        env.erase("F2FPAY_APP_ID");
        env.erase("F2FPAY_PRIVATE_KEY");
        env["HOME"] = home.path();
        transport->answer = SignedAnswer("alipay_trade_query_response", R"({"code":"10000","msg":"Success"})");
        RunCommand("cp " + TestKeys().app.private_file + " " + home.File("app.pem"));
        WriteConfig("# two merchants\n"
                    "[default]\n"
                    "gateway = https://127.0.0.1:1/default.do\n"
                    "app-id = 2021000000000010\n"
                    "private-key = ~/app.pem\n"
                    "\n"
                    "[shop]\n"
                    "  gateway=https://127.0.0.1:2/shop.do  \n"
                    "app-id = 2021000000000020\n"
                    "shop-name = 街角小店\n" // the window's, accepted here too
                    "private-key = " +
                    home.File("app.pem") + "\n");
    }
    void WriteConfig(const std::string& text) {
        RunCommand("mkdir -p " + home.File(".config/f2fpay"));
        WriteFile(home.File(".config/f2fpay/config"), text);
    }
    struct TSent {
        int status;
        std::string url, app_id, err;
    };
    TSent Query(std::vector<std::string> front) {
        transport->calls.clear();
        front.insert(front.end(), {"query", "--trade_no", "T"});
        const CliRun run = Run(front);
        if (transport->calls.empty()) {
            return {run.status, "", "", run.err};
        }
        return {run.status, transport->calls[0].url, PostedField(transport->calls[0].body, "app_id"), run.err};
    }
};

TEST_F(ProfileTest, OptionWinsOverEnvironmentWhichWinsOverProfile) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::vector<std::string> options;
        std::string url, app_id;
    };
    const std::vector<Case> cases = {
        {"the default section", {}, {}, "https://127.0.0.1:1/default.do", "2021000000000010"},
        {"F2FPAY_PROFILE", {{"F2FPAY_PROFILE", "shop"}}, {}, "https://127.0.0.1:2/shop.do", "2021000000000020"},
        {"--profile over F2FPAY_PROFILE",
         {{"F2FPAY_PROFILE", "nosuch"}},
         {"--profile", "shop"},
         "https://127.0.0.1:2/shop.do",
         "2021000000000020"},
        {"variable over profile",
         {{"F2FPAY_APP_ID", "2021000000000030"}},
         {"--profile=shop"},
         "https://127.0.0.1:2/shop.do",
         "2021000000000030"},
        {"option over variable over profile",
         {{"F2FPAY_APP_ID", "2021000000000030"}, {"F2FPAY_GATEWAY", "https://127.0.0.1:3/env.do"}},
         {"--app-id", "2021000000000040"},
         "https://127.0.0.1:3/env.do",
         "2021000000000040"},
        {"XDG_CONFIG_HOME elsewhere: no profile file",
         {{"XDG_CONFIG_HOME", home.File("none")}},
         {"--app-id", "1", "--private-key", TestKeys().app.private_file},
         "https://openapi.alipay.com/gateway.do",
         "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = env;
        for (const auto& [name, value] : c.env) {
            env[name] = value;
        }
        const TSent sent = Query(c.options);
        env = saved;
        EXPECT_EQ(sent.status, 0) << sent.err;
        EXPECT_EQ(sent.url, c.url);
        EXPECT_EQ(sent.app_id, c.app_id);
    }
}

TEST_F(ProfileTest, AFaultyFileOrAMissingProfileIsAUsageError) {
    const std::string config = home.File(".config/f2fpay/config");
    struct Case {
        std::string name, file;
        std::vector<std::string> options;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"missing profile", "", {"--profile", "nosuch"}, "no profile [nosuch] in " + config},
        {"a PEM key text",
         "[a]\nprivate-key = " + TestKeys().app.private_pem.substr(0, 40) + "\n",
         {},
         config + " line 2: private-key holds a key text; give the path of the key file instead"},
        {"a bare key body",
         "[a]\npublic-key = " + PemBody(TestKeys().gateway.public_pem) + "\n",
         {},
         config + " line 2: public-key holds a key text; give the path of the key file instead"},
        {"an unknown setting", "[a]\ngateway = x\npassword = y\n", {}, config + " line 3: unknown setting 'password'"},
        {"a setting outside a section", "gateway = x\n", {}, "inside a [profile] section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.file.empty()) {
            WriteConfig(c.file);
        }
        const TSent sent = Query(c.options);
        EXPECT_EQ(sent.status, 2);
        EXPECT_TRUE(sent.url.empty()) << "nothing is sent";
        EXPECT_NE(sent.err.find(c.says), std::string::npos) << sent.err;
        EXPECT_EQ(sent.err.find('\n'), sent.err.size() - 1) << sent.err;
        // The key itself never shows in the message.
        EXPECT_EQ(sent.err.find(PemBody(TestKeys().gateway.public_pem).substr(0, 30)), std::string::npos);
    }
    env.erase("HOME");
    EXPECT_NE(Query({"--profile", "shop"}).err.find("there is no configuration file"), std::string::npos);
}

TEST_F(ProfileTest, WithoutAnyGatewayTheProductionOneIsNamedOnStderr) {
    WriteConfig("[shop]\napp-id = 2021000000000020\n");
    env["F2FPAY_PROFILE"] = "shop";
    env["F2FPAY_PRIVATE_KEY"] = TestKeys().app.private_file;
    const TSent sent = Query({});
    EXPECT_EQ(sent.status, 0);
    EXPECT_EQ(sent.url, "https://openapi.alipay.com/gateway.do");
    EXPECT_EQ(sent.err, "f2fpay: no gateway set (--gateway, F2FPAY_GATEWAY or a profile): using the production "
                        "gateway https://openapi.alipay.com/gateway.do\n");
    env["F2FPAY_GATEWAY"] = "https://openapi.alipay.com/gateway.do";
    EXPECT_EQ(Query({}).err, "");
}

} // namespace
} // namespace f2fpay::testing
