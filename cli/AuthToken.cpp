// auth token: a service provider's application exchanges a merchant's app_auth_code (--code) or
// its app_refresh_token (--refresh) for an app_auth_token (alipay.open.auth.token.app), prints
// the answer (the tokens shortened on a terminal) and, with --save-profile NAME, writes the
// token and the merchant's app id into that profile of the configuration file (mode 0600).
// The exchange is not journaled: its request and answer carry secrets.

#include "Cli.h"
#include "ConfigProfiles.h"
#include "Handlers.h"
#include "Profiles.h"
#include "Secrets.h"
#include "TerminalText.h"

namespace f2fpay::cli {
namespace {

// The token into the profile, in a file the user alone can read.
void SaveToProfile(const TCliContext& context, const std::string& name,
                   const std::vector<std::pair<std::string, std::string>>& settings) {
    SetProfileValues(context.getenv, name, settings, ProfileSettingNames(), /*secret=*/true);
}

// The answer node as printed: on a terminal indented, with both tokens shortened and control
// characters escaped; piped, compact and whole, for the program that reads it.
std::string Shown(TJson node, bool terminal) {
    if (!terminal) {
        return node.dump();
    }
    for (const char* secret : {"app_auth_token", "app_refresh_token"}) {
        if (node.contains(secret) && node[secret].is_string()) {
            node[secret] = ShortSecret(node[secret].get<std::string>());
        }
    }
    if (node.contains("tokens") && node["tokens"].is_array()) {
        for (auto& token : node["tokens"]) {
            for (const char* secret : {"app_auth_token", "app_refresh_token"}) {
                if (token.is_object() && token.contains(secret) && token[secret].is_string()) {
                    token[secret] = ShortSecret(token[secret].get<std::string>());
                }
            }
        }
    }
    return EscapeControls(node.dump(2));
}

} // namespace

int RunAuthToken(const TArgs& args, const TCliContext& context) {
    if (args.words.size() != 1 || args.words.front() != "token") {
        throw EUsageError("auth takes one word: token");
    }
    const auto code = args.Value("code");
    const auto refresh = args.Value("refresh");
    if (code.has_value() == refresh.has_value()) {
        throw EUsageError("auth token takes one of --code CODE and --refresh REFRESH_TOKEN");
    }
    if (args.common.app_auth_token) {
        throw EUsageError("--app_auth_token has no place in auth token: the provider asks for itself");
    }
    TCommand command;
    command.options = args.common;
    command.options.app_auth_token = "";
    std::unique_ptr<TAliPay> client;
    try {
        client = CreateClient(command, context);
        const auto now = context.clock ? context.clock() : std::chrono::system_clock::now();
        TAuthTokenArgs request{.timestamp = args.common.timestamp.value_or(FormatTimestamp(now)),
                               .grant_type = code ? "authorization_code" : "refresh_token",
                               .code = code.value_or(""),
                               .refresh_token = refresh.value_or("")};
        if (!client->auth_token(request)) {
            context.err << "f2fpay: the gateway's answer was blank\n";
            return kExitFailure;
        }
    } catch (const EUsageError&) {
        throw;
    } catch (const std::exception& e) {
        context.err << "f2fpay: " << (context.err_is_terminal ? EscapeControls(e.what()) : e.what()) << '\n';
        return kExitFailure;
    }
    const TJson& answer = client->LastAnswer();
    context.out << Shown(answer, context.out_is_terminal) << '\n';
    if (const auto profile = args.Value("save-profile")) {
        try {
            SaveToProfile(context, *profile,
                          {{"app_auth_token", MemberAsText(answer, "app_auth_token")},
                           {"auth_app_id", MemberAsText(answer, "auth_app_id")}});
        } catch (const std::exception& e) {
            context.err << "f2fpay: " << e.what() << '\n';
            return kExitFailure;
        }
        context.err << "f2fpay: the token of merchant " << MemberAsText(answer, "auth_app_id") << " is in profile ["
                    << *profile << "] of " << ConfigPath(context.getenv) << '\n';
    }
    return kExitSuccess;
}

} // namespace f2fpay::cli
