#include "ConfigProfiles.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace f2fpay {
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

std::string ExpandHome(const std::string& value, const TGetEnv& getenv) {
    if (value.starts_with("~/")) {
        if (const auto home = getenv("HOME"); home && !home->empty()) {
            return *home + value.substr(1);
        }
    }
    return value;
}

struct TSetting {
    std::string section;
    std::string name;
    std::string value;
};

// Every setting of the file in its order, each with its section; throws EProfileError at the
// first line that is not allowed, whichever section it stands in. sections gets every section
// name in the file's order.
std::vector<TSetting> ReadSettings(const std::string& file, const TSettingNames& names,
                                   std::vector<std::string>& sections) {
    std::ifstream in(file);
    if (!in) {
        throw EProfileError(file + ": cannot be read");
    }
    std::vector<TSetting> settings;
    std::string section;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = file + " line " + std::to_string(number) + ": ";
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') {
                throw EProfileError(where + "a section is written [NAME]");
            }
            section = Trim(line.substr(1, line.size() - 2));
            sections.push_back(section);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || section.empty()) {
            throw EProfileError(where + "expected NAME = VALUE inside a [profile] section");
        }
        std::string key = Trim(line.substr(0, equals));
        std::string value = Trim(line.substr(equals + 1));
        if (!names.empty() && !names.contains(key) && key != kShopNameSetting) {
            throw EProfileError(where + "unknown setting '" + key + "'");
        }
        if ((key == "private-key" || key == "public-key") && IsKeyText(value)) {
            // A key text in a file that other programs read and back-ups copy is a leak waiting.
            throw EProfileError(where + key + " holds a key text; give the path of the key file instead");
        }
        settings.push_back({section, std::move(key), std::move(value)});
    }
    return settings;
}

bool IsFile(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

} // namespace

std::optional<std::string> ProcessEnv(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) {
        return value;
    }
    return std::nullopt;
}

std::string ConfigPath(const TGetEnv& getenv) {
    if (const auto config = getenv("XDG_CONFIG_HOME"); config && !config->empty()) {
        return *config + "/f2fpay/config";
    }
    if (const auto home = getenv("HOME"); home && !home->empty()) {
        return *home + "/.config/f2fpay/config";
    }
    return "";
}

TProfile LoadProfile(const std::optional<std::string>& chosen, const TGetEnv& getenv, const TSettingNames& names) {
    std::optional<std::string> name = chosen;
    if (!name) {
        if (auto variable = getenv("F2FPAY_PROFILE"); variable && !variable->empty()) {
            name = std::move(variable);
        }
    }
    TProfile profile;
    profile.file = ConfigPath(getenv);
    if (!IsFile(profile.file)) {
        if (name) {
            throw EProfileError("profile '" + *name + "': there is no configuration file " +
                                (profile.file.empty() ? std::string("(HOME is not set)") : profile.file));
        }
        return profile;
    }
    const std::string wanted = name.value_or("default");
    std::vector<std::string> sections;
    for (const TSetting& setting : ReadSettings(profile.file, names, sections)) {
        if (setting.section == wanted) {
            profile.values[setting.name] = ExpandHome(setting.value, getenv);
        }
    }
    if (std::find(sections.begin(), sections.end(), wanted) == sections.end()) {
        if (name) {
            throw EProfileError("no profile [" + *name + "] in " + profile.file);
        }
        return {};
    }
    profile.name = wanted;
    return profile;
}

std::vector<std::string> ProfileNames(const TGetEnv& getenv, const TSettingNames& names) {
    const std::string file = ConfigPath(getenv);
    if (!IsFile(file)) {
        return {};
    }
    std::vector<std::string> sections;
    ReadSettings(file, names, sections);
    std::vector<std::string> unique;
    for (std::string& section : sections) {
        if (std::find(unique.begin(), unique.end(), section) == unique.end()) {
            unique.push_back(std::move(section));
        }
    }
    return unique;
}

} // namespace f2fpay
