#include "ConfigProfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "TextHelpers.h"

namespace f2fpay {
namespace {

// The largest configuration file read: a few profiles take a few KiB.
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// Whether a value is the text of a key rather than the path of its file: a PEM text, or a long
// run of Base64 characters without a dot (key bodies are hundreds of characters long), in any
// spacing (a body pasted with spaces is a key all the same).
bool IsKeyText(const std::string& value) {
    std::string packed;
    std::copy_if(value.begin(), value.end(), std::back_inserter(packed),
                 [](unsigned char c) { return std::isspace(c) == 0; });
    if (packed.find("-----BEGIN") != std::string::npos) {
        return true;
    }
    return packed.size() >= 64 && std::all_of(packed.begin(), packed.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '+' || c == '/' || c == '=';
           });
}

// The mode bits as chmod writes them ("0666").
std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Refuses a file or folder that another user can change (as ssh refuses its configuration): they
// could point the keys or the gateway elsewhere.
void RequireOwnWriting(const std::string& path, const struct stat& status, bool folder) {
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw EProfileError(std::string(folder ? "the folder " : "") + path + ": others can write it (mode " +
                            ModeText(status.st_mode) + "); make it yours alone: chmod go-w " + path);
    }
    if (status.st_uid != ::geteuid() && status.st_uid != 0) {
        throw EProfileError(std::string(folder ? "the folder " : "") + path +
                            ": belongs to another user; it must be yours");
    }
}

// The configuration file's text, at most kMaxConfigBytes, once it and its folder are the user's
// alone to change.
std::string ReadConfigFile(const std::string& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw EProfileError(file + ": cannot be read");
    }
    RequireOwnWriting(file, status, false);
    const std::string folder = std::filesystem::path(file).parent_path().string();
    struct stat folder_status {};
    if (!folder.empty() && ::stat(folder.c_str(), &folder_status) == 0) {
        RequireOwnWriting(folder, folder_status, true);
    }
    std::ifstream in(file, std::ios::binary);
    // Room for the file as it is now and a byte more (it may have grown since), never past the
    // limit and a byte.
    std::string text(std::min<std::size_t>(static_cast<std::size_t>(status.st_size), kMaxConfigBytes) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || (!in && in.gcount() == 0 && !in.eof())) {
        throw EProfileError(file + ": cannot be read");
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxConfigBytes) {
        throw EProfileError(file + ": larger than 1 MiB, not a configuration file");
    }
    if (text.size() > static_cast<std::size_t>(status.st_size)) {
        throw EProfileError(file + ": changed while it was read; try again");
    }
    return text;
}

std::string ExpandHome(const std::string& value, const TGetEnv& getenv) {
    if (value.starts_with("~/")) {
        if (const auto home = getenv("HOME"); home && !home->empty()) {
            return *home + value.substr(1);
        }
    }
    return value;
}

// Whether a key's setting holds the text of a key, which the file must not.
bool HoldsKeyText(const std::string& name, const std::string& value) {
    return (name == "private-key" || name == "public-key") && IsKeyText(value);
}

// The section a line opens ("[shop]" -> "shop"), or nullopt when it opens none.
std::optional<std::string> SectionOf(const std::string& line) {
    const std::string trimmed(Trim(line));
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') {
        return std::nullopt;
    }
    return std::string(Trim(trimmed.substr(1, trimmed.size() - 2)));
}

// The setting a line sets ("gateway = x" -> "gateway"), or "" for a comment or blank line.
std::string SettingOf(const std::string& line) {
    const std::string trimmed(Trim(line));
    const std::size_t equals = trimmed.find('=');
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';' || equals == std::string::npos) {
        return "";
    }
    return std::string(Trim(trimmed.substr(0, equals)));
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
    std::istringstream in(ReadConfigFile(file));
    std::vector<TSetting> settings;
    std::string section;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = file + " line " + std::to_string(number) + ": ";
        line = std::string(Trim(line));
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
        std::string key(Trim(line.substr(0, equals)));
        std::string value(Trim(line.substr(equals + 1)));
        if (!names.empty() && !names.contains(key) && key != kShopNameSetting) {
            throw EProfileError(where + "unknown setting '" + key + "'");
        }
        if (HoldsKeyText(key, value)) {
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

std::string ReadConfigText(const std::string& file) {
    return ReadConfigFile(file);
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

namespace {

// Sets name = value in profile's section of lines: the setting's line replaced where the section
// has it, else added after the section's last line that says something, else the section added
// at the end.
void SetLine(std::vector<std::string>& lines, const std::string& profile, const std::string& name,
             const std::string& value) {
    const std::string setting = name + " = " + value;
    // Where the section is, and its last line that says something; the setting's last line in it.
    std::optional<std::size_t> last_in_section, setting_line;
    std::optional<std::string> section;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto opened = SectionOf(lines[i])) {
            section = std::move(opened);
            if (*section == profile) {
                last_in_section = i;
            }
            continue;
        }
        if (section == profile) {
            if (!Trim(lines[i]).empty()) {
                last_in_section = i;
            }
            if (SettingOf(lines[i]) == name) {
                setting_line = i;
            }
        }
    }
    if (setting_line) {
        lines[*setting_line] = setting;
    } else if (last_in_section) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*last_in_section) + 1, setting);
    } else {
        if (!lines.empty() && !Trim(lines.back()).empty()) {
            lines.emplace_back();
        }
        lines.push_back("[" + profile + "]");
        lines.push_back(setting);
    }
}

} // namespace

std::string SetProfileValue(const TGetEnv& getenv, const std::string& profile, const std::string& name,
                            const std::string& value, const TSettingNames& names) {
    return SetProfileValues(getenv, profile, {{name, value}}, names);
}

std::string SetProfileValues(const TGetEnv& getenv, const std::string& profile,
                             const std::vector<std::pair<std::string, std::string>>& settings,
                             const TSettingNames& names, bool secret) {
    const std::string file = ConfigPath(getenv);
    if (file.empty()) {
        throw EProfileError("there is no place for the configuration file (HOME is not set)");
    }
    if (profile.empty() || profile != Trim(profile) || profile.find_first_of("[]\r\n") != std::string::npos) {
        throw EProfileError("'" + profile + "' cannot name a profile");
    }
    for (const auto& [name, value] : settings) {
        if (!names.empty() && !names.contains(name)) {
            throw EProfileError("unknown setting '" + name + "'");
        }
        if (value.find_first_of("\r\n") != std::string::npos) {
            throw EProfileError(name + ": a value is one line");
        }
        if (HoldsKeyText(name, value)) {
            throw EProfileError(name + " is given a key text; give the path of the key file instead");
        }
    }
    std::vector<std::string> lines;
    namespace fs = std::filesystem;
    auto mode = fs::perms::owner_read | fs::perms::owner_write;
    if (IsFile(file)) {
        std::vector<std::string> sections;
        ReadSettings(file, names, sections); // a file the profiles cannot be read from is left alone
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(std::move(line));
        }
        std::error_code error;
        mode = fs::status(file, error).permissions() & fs::perms::mask;
    }
    for (const auto& [name, value] : settings) {
        SetLine(lines, profile, name, value);
    }
    if (secret) {
        mode &= fs::perms::owner_read | fs::perms::owner_write;
    }
    // Written beside the file and renamed over it: a reader never sees half a file.
    std::error_code error;
    fs::create_directories(fs::path(file).parent_path(), error);
    const std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        fs::permissions(temporary, mode, fs::perm_options::replace, error); // before any line is in it
        for (const auto& line : lines) {
            out << line << '\n';
        }
        out.close();
        if (!out || error) {
            fs::remove(temporary, error);
            throw EProfileError(file + ": cannot be written");
        }
    }
    fs::rename(temporary, file, error);
    if (error) {
        fs::remove(temporary, error);
        throw EProfileError(file + ": cannot be written (" + error.message() + ")");
    }
    return file;
}

} // namespace f2fpay
