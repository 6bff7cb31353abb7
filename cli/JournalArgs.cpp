#include "JournalArgs.h"

#include <algorithm>
#include <cctype>

namespace f2fpay::cli {
namespace {

bool Contains(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

const TOptionInfo* CommonOption(std::string_view name) {
    for (const auto& option : CommonOptions()) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

} // namespace

TJournalArgs ParseJournalArgs(const std::vector<std::string>& args, const TJournalSyntax& syntax) {
    TJournalArgs parsed;
    bool word_seen = false;
    auto fail = [](const std::string& message) { throw TUsageError(message, nullptr); };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.starts_with("--")) {
            if (arg != syntax.command || word_seen) {
                fail("unexpected argument '" + arg + "'");
            }
            word_seen = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (parsed.Has(name)) {
            fail("--" + name + " is given more than once");
        }
        if (name == "help" || name == "no-journal" || Contains(syntax.switches, name)) {
            if (equals != std::string::npos) {
                fail("--" + name + " takes no value");
            }
            parsed.switches.insert(name);
            continue;
        }
        const TOptionInfo* common = syntax.common ? CommonOption(name) : nullptr;
        if (!common && name != "journal" && !Contains(syntax.values, name)) {
            fail(std::string(syntax.command) + " has no option --" + name);
        }
        std::string value = OptionValue(args, i);
        if (common) {
            parsed.options.*common->member = value;
        }
        parsed.values[name] = std::move(value);
    }
    if (parsed.switches.contains("no-journal")) {
        fail(std::string(syntax.command) + " reads the journal: --no-journal leaves nothing to read");
    }
    return parsed;
}

std::string OptionValue(const std::vector<std::string>& args, std::size_t& i) {
    const std::string& arg = args[i];
    if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
        return arg.substr(equals + 1);
    }
    if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
        return args[++i];
    }
    throw TUsageError("missing value for " + arg, nullptr);
}

bool IsDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    const int month = (text[5] - '0') * 10 + (text[6] - '0');
    const int day = (text[8] - '0') * 10 + (text[9] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

} // namespace f2fpay::cli
