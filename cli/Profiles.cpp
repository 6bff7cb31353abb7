#include "Profiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>

#include "CommandLine.h"

namespace f2fpay::cli {
namespace {

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Whether a value is the text of a key rather than the path of its file: a PEM text, or a long
// run of Base64 characters without a dot (key bodies are hundreds of characters long).
bool IsKeyText(const std::string& value) {
    if (value.find("-----BEGIN") != std::string::npos) {
        return true;
    }
    return value.size() >= 64 && std::all_of(value.begin(), value.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '+' || c == '/' || c == '=';
           });
}

std::set<std::string, std::less<>> SettingNames() {
    std::set<std::string, std::less<>> names;
    for (const auto& option : CommonOptions()) {
        if (option.name != "timestamp" && option.name != "profile") {
            names.emplace(option.name);
        }
    }
    return names;
}

std::string ExpandHome(const std::string& value, const TGetEnv& getenv) {
    if (value.starts_with("~/")) {
        if (const auto home = getenv("HOME"); home && !home->empty()) {
            return *home + value.substr(1);
        }
    }
    return value;
}

} // namespace

std::string ConfigPath(const TGetEnv& getenv) {
    if (const auto config = getenv("XDG_CONFIG_HOME"); config && !config->empty()) {
        return *config + "/f2fpay/config";
    }
    if (const auto home = getenv("HOME"); home && !home->empty()) {
        return *home + "/.config/f2fpay/config";
    }
    return "";
}

TProfile LoadProfile(const std::optional<std::string>& chosen, const TGetEnv& getenv) {
    std::optional<std::string> name = chosen;
    if (!name) {
        if (auto variable = getenv("F2FPAY_PROFILE"); variable && !variable->empty()) {
            name = std::move(variable);
        }
    }
    TProfile profile;
    profile.file = ConfigPath(getenv);
    std::error_code error;
    if (profile.file.empty() || !std::filesystem::is_regular_file(profile.file, error)) {
        if (name) {
            throw TProfileError("profile '" + *name + "': there is no configuration file " +
                                (profile.file.empty() ? std::string("(HOME is not set)") : profile.file));
        }
        return profile;
    }
    std::ifstream in(profile.file);
    if (!in) {
        throw TProfileError(profile.file + ": cannot be read");
    }
    const std::string wanted = name.value_or("default");
    const auto names = SettingNames();
    std::string section;
    bool found = false;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = profile.file + " line " + std::to_string(number) + ": ";
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') {
                throw TProfileError(where + "a section is written [NAME]");
            }
            section = Trim(line.substr(1, line.size() - 2));
            found = found || section == wanted;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || section.empty()) {
            throw TProfileError(where + "expected NAME = VALUE inside a [profile] section");
        }
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        if (!names.contains(key)) {
            throw TProfileError(where + "unknown setting '" + key + "'");
        }
        if ((key == "private-key" || key == "public-key") && IsKeyText(value)) {
            // A key text in a file that other programs read and back-ups copy is a leak waiting.
            throw TProfileError(where + key + " holds a key text; give the path of the key file instead");
        }
        if (section == wanted) {
            profile.values[key] = ExpandHome(value, getenv);
        }
    }
    if (!found) {
        if (name) {
            throw TProfileError("no profile [" + *name + "] in " + profile.file);
        }
        return {};
    }
    profile.name = wanted;
    return profile;
}

} // namespace f2fpay::cli
