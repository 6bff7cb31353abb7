// Profiles of ~/.config/f2fpay/config: which one is used, option > environment > profile, the
// refusal of key texts in the file (in any spacing), of a file others can write or larger than
// 1 MiB, and the notice when no gateway is set anywhere.
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CliTestKit.h"
#include "NotificationSamples.h"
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
        mode_t file_mode = 0600;
        mode_t folder_mode = 0700;
    };
    std::string spaced_body;
    for (const char c : PemBody(TestKeys().gateway.public_pem)) {
        spaced_body += spaced_body.size() % 9 == 8 ? std::string(" ") + c : std::string(1, c);
    }
    const std::string folder = home.File(".config/f2fpay");
    const std::string good = "[default]\ngateway = https://127.0.0.1:1/default.do\n";
    const std::vector<Case> cases = {
        {"missing profile", "", {"--profile", "nosuch"}, "no profile [nosuch] in " + config},
        {"a key body with spaces",
         "[a]\npublic-key = " + spaced_body + "\n",
         {},
         config + " line 2: public-key holds a key text; give the path of the key file instead"},
        {"a file others can write",
         good,
         {},
         config + ": others can write it (mode 0666); make it yours alone: chmod go-w " + config,
         0666},
        {"a file its group can write", good, {}, config + ": others can write it (mode 0620)", 0620},
        {"a folder others can write",
         good,
         {},
         "the folder " + folder + ": others can write it (mode 0777); make it yours alone: chmod go-w " + folder,
         0600,
         0777},
        {"a line of 2 MiB",
         "[a]\ngateway = " + std::string(2 << 20, 'x') + "\n",
         {},
         config + ": larger than 1 MiB, not a configuration file"},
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
        chmod(config.c_str(), c.file_mode);
        chmod(folder.c_str(), c.folder_mode);
        const TSent sent = Query(c.options);
        chmod(config.c_str(), 0600);
        chmod(folder.c_str(), 0700);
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

// The commands beside the operations take the profile as they do: the notification tools their
// application and the gateway's key, history its journal, which the operations write.
TEST_F(ProfileTest, ToolsAndTheJournalTakeTheProfileToo) {
    env.erase("F2FPAY_PUBLIC_KEY");
    const std::string shop_journal = home.File("shop.sqlite");
    WriteConfig("[default]\napp-id = 2021000000000010\n\n[notify]\napp-id = " + std::string(kNotifyAppId) +
                "\npublic-key = " + TestKeys().gateway.public_file +
                "\n\n[shop]\ngateway = https://127.0.0.1:2/shop.do\napp-id = 2021000000000020\nprivate-key = " +
                home.File("app.pem") + "\npublic-key = " + TestKeys().gateway.public_file +
                "\njournal = " + shop_journal + "\n");
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"--profile", {}, {"notify", "verify", "--profile", "notify"}, 0, ""},
        {"F2FPAY_PROFILE", {{"F2FPAY_PROFILE", "notify"}}, {"notify", "verify"}, 0, ""},
        {"the default section has no gateway key", {}, {"notify", "verify"}, 2, ""},
        {"a missing profile",
         {},
         {"listen", "--profile", "nosuch"},
         2,
         "no profile [nosuch] in " + home.File(".config/f2fpay/config")},
        {"history: no journal where the profile says", {}, {"history", "--profile", "shop"}, 1, shop_journal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = env;
        env.insert(c.env.begin(), c.env.end());
        stdin_text = SignedNotification(PaidNotificationFields("gbk"), "gbk");
        const CliRun run = Run(c.args);
        env = saved;
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        if (c.status == 0) {
            EXPECT_EQ(nlohmann::json::parse(run.out)["app_id"], kNotifyAppId);
        }
    }
    // An operation of the profile journals where the profile says, and history reads it there.
    EXPECT_EQ(Query({"--profile", "shop"}).status, 0);
    const CliRun history = Run({"--profile=shop", "history", "--json"});
    EXPECT_EQ(history.status, 0) << history.err;
    const auto rows = nlohmann::json::parse(history.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["app_id"], "2021000000000020");
}

// f2fpay config lists the profiles and sets a value, keeping the file's other lines, comments
// and mode; the value set is the one the operations then use.
TEST_F(ProfileTest, ConfigListsTheProfilesAndSetsAValueInPlace) {
    namespace fs = std::filesystem;
    const std::string config = home.File(".config/f2fpay/config");
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const CliRun list = Run({"config"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("\n[default]  # in use\napp-id = 2021000000000010\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\n[shop]\napp-id = 2021000000000020\n"), std::string::npos) << list.out;
    EXPECT_NE(Run({"--profile", "shop", "config", "list"}).out.find("[shop]  # in use"), std::string::npos);

    EXPECT_EQ(Run({"config", "set", "shop", "gateway", "https://127.0.0.1:5/new.do"}).status, 0);
    EXPECT_EQ(Run({"config", "set", "shop", "timeout", "30"}).status, 0);
    EXPECT_EQ(Run({"config", "set", "till", "app-id", "2021000000000099"}).status, 0);
    const std::string written = ReadFile(config);
    EXPECT_TRUE(written.starts_with("# two merchants\n[default]\ngateway = https://127.0.0.1:1/default.do\n"))
        << written;
    EXPECT_NE(
        written.find("\n[shop]\ngateway = https://127.0.0.1:5/new.do\napp-id = 2021000000000020\nshop-name = 街角小店\n"
                     "private-key = " +
                     home.File("app.pem") + "\ntimeout = 30\n"),
        std::string::npos)
        << written;
    EXPECT_TRUE(written.ends_with("\n\n[till]\napp-id = 2021000000000099\n")) << written;
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Query({"--profile", "shop"}).url, "https://127.0.0.1:5/new.do");

    // Refused: nothing is written.
    const std::vector<std::vector<std::string>> refused = {
        {"config", "set", "shop", "private-key", TestKeys().app.private_pem.substr(0, 60)},
        {"config", "set", "shop", "public-key", PemBody(TestKeys().gateway.public_pem)},
        {"config", "set", "shop", "password", "x"},
        {"config", "set", "shop", "gateway"},
        {"config", "set", "[x]", "app-id", "1"},
        {"config", "frob"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.back());
        const CliRun run = Run(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.ends_with(" (f2fpay help config shows the usage)\n")) << run.err;
        EXPECT_EQ(ReadFile(config), written);
    }
    WriteConfig("gateway = x\n");
    EXPECT_EQ(Run({"config", "set", "shop", "app-id", "1"}).status, 2);
    EXPECT_EQ(ReadFile(config), "gateway = x\n");

    // A new file is the user's alone.
    fs::remove(config);
    EXPECT_EQ(Run({"config", "set", "shop", "app-id", "1"}).status, 0);
    EXPECT_EQ(ReadFile(config), "[shop]\napp-id = 1\n");
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ProfileTest, AuthTokenShortensTokensOnATerminalAndSavesThemIntoTheProfile) {
    const std::string token = "202401BB0123456789abcdef0123456789abA36";
    const std::string refresh = "202401BBfedcba9876543210fedcba98765R4";
    transport->answer = SignedAnswer("alipay_open_auth_token_app_response",
                                     R"({"code":"10000","msg":"Success","app_auth_token":")" + token +
                                         R"(","app_refresh_token":")" + refresh +
                                         R"(","auth_app_id":"2021000000000099","user_id":"2088000000000099",)"
                                         R"("expires_in":"31536000","re_expires_in":"32140800"})");
    out_is_terminal = true;
    const CliRun run = Run({"--profile", "shop", "auth", "token", "--code", "C1", "--save-profile", "shop"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find(token), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(refresh), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"app_auth_token\": \"2024…bA36\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"auth_app_id\": \"2021000000000099\""), std::string::npos) << run.out;
    EXPECT_EQ(PostedField(transport->calls.at(0).body, "biz_content"),
              R"({"grant_type":"authorization_code","code":"C1"})");

    // The section keeps its settings and gains the two; the other sections stay as they were.
    const std::string config = ReadFile(home.File(".config/f2fpay/config"));
    EXPECT_NE(config.find("[default]\ngateway = https://127.0.0.1:1/default.do\n"), std::string::npos) << config;
    EXPECT_NE(config.find("private-key = " + home.File("app.pem") + "\napp_auth_token = " + token +
                          "\nauth_app_id = 2021000000000099\n"),
              std::string::npos)
        << config;

    // The profile now acts for the merchant: the token goes with the query.
    transport->calls.clear();
    transport->answer = SignedAnswer("alipay_trade_query_response", R"({"code":"10000","msg":"Success"})");
    ASSERT_EQ(Run({"--profile", "shop", "query", "--out_trade_no", "A1"}).status, 0);
    EXPECT_EQ(PostedField(transport->calls.at(0).body, "app_auth_token"), token);
    // Saved again (a refresh), the settings are replaced, not repeated.
    transport->answer = SignedAnswer("alipay_open_auth_token_app_response",
                                     R"({"code":"10000","msg":"Success","app_auth_token":"T2","auth_app_id":"M2"})");
    ASSERT_EQ(Run({"--profile", "shop", "auth", "token", "--refresh", refresh, "--save-profile", "shop"}).status, 0);
    const std::string again = ReadFile(home.File(".config/f2fpay/config"));
    EXPECT_NE(again.find("app_auth_token = T2\nauth_app_id = M2\n"), std::string::npos) << again;
    EXPECT_EQ(again.find(token), std::string::npos) << again;

    // Neither grant, or both: refused before anything is sent.
    transport->calls.clear();
    EXPECT_EQ(Run({"auth", "token"}).status, 2);
    EXPECT_EQ(Run({"auth", "token", "--code", "C", "--refresh", "R"}).status, 2);
    EXPECT_TRUE(transport->calls.empty());
}

} // namespace
} // namespace f2fpay::testing
