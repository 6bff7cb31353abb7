// auth token: a service provider's application exchanges a merchant's app_auth_code (--code) or
// its app_refresh_token (--refresh) for an app_auth_token (alipay.open.auth.token.app), prints
// the answer (the tokens shortened on a terminal) and, with --save-profile NAME, writes the
// token and the merchant's app id into that profile of the configuration file (mode 0600).
// The exchange is not journaled: its request and answer carry secrets.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Cli.h"
#include "ConfigProfiles.h"
#include "Handlers.h"
#include "Secrets.h"
#include "TerminalText.h"

namespace f2fpay::cli {
namespace {

namespace fs = std::filesystem;

std::string Trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    return first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

std::string KeyOf(const std::string& line) {
    const std::string trimmed = Trimmed(line);
    const auto equals = trimmed.find('=');
    return equals == std::string::npos ? std::string() : Trimmed(trimmed.substr(0, equals));
}

// The configuration file's text with settings set in section name (added when missing), every
// other line kept as it is.
std::string WithSettings(const std::string& text, const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& settings) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::size_t begin = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (Trimmed(lines[i]) == "[" + name + "]") {
            begin = i + 1;
            break;
        }
    }
    if (begin == lines.size()) {
        if (!lines.empty() && !Trimmed(lines.back()).empty()) {
            lines.emplace_back();
        }
        lines.push_back("[" + name + "]");
        begin = lines.size();
    }
    std::size_t end = begin;
    while (end < lines.size() && !Trimmed(lines[end]).starts_with("[")) {
        ++end;
    }
    for (const auto& [key, value] : settings) {
        const std::string line = key + " = " + value;
        bool replaced = false;
        for (std::size_t i = begin; i < end; ++i) {
            if (KeyOf(lines[i]) == key) {
                lines[i] = line;
                replaced = true;
            }
        }
        if (!replaced) {
            // After the section's last setting, before the blank lines that end it.
            std::size_t at = end;
            while (at > begin && Trimmed(lines[at - 1]).empty()) {
                --at;
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
            ++end;
        }
    }
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\n";
    }
    return out;
}

// Writes text to path through a file of mode 0600 in the same folder (made mode 0700 when
// missing) and a rename, so that the token is never readable by others, not even for a moment.
void WritePrivately(const fs::path& path, const std::string& text) {
    std::error_code error;
    if (!fs::exists(path.parent_path())) {
        fs::create_directories(path.parent_path(), error);
        fs::permissions(path.parent_path(), fs::perms::owner_all, fs::perm_options::replace, error);
    }
    const std::string temporary = path.string() + ".tmp" + std::to_string(::getpid());
    const mode_t old_mask = ::umask(077);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            ::umask(old_mask);
            fs::remove(temporary, error);
            throw std::runtime_error("cannot write " + temporary);
        }
    }
    ::umask(old_mask);
    ::chmod(temporary.c_str(), 0600);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        fs::remove(temporary, error);
        throw std::runtime_error("cannot write " + path.string() + ": " + why);
    }
}

void SaveToProfile(const TCliContext& context, const std::string& name,
                   const std::vector<std::pair<std::string, std::string>>& settings) {
    const std::string path = ConfigPath(context.getenv);
    if (path.empty()) {
        throw std::runtime_error("--save-profile: neither XDG_CONFIG_HOME nor HOME is set");
    }
    std::string text;
    if (std::ifstream in(path, std::ios::binary); in) {
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    WritePrivately(path, WithSettings(text, name, settings));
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
