#include "ManPage.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Commands.h"

namespace f2fpay::cli {
namespace {

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string Bold(std::string_view text) {
    return "\\fB" + Roff(text) + "\\fR";
}

std::string OptionTag(const TOptionEntry& option) {
    const std::string name = Bold("--" + std::string(option.name));
    switch (option.value) {
    case TValue::None:
        return name;
    case TValue::Optional:
        return name + "[=\\fI" + Roff(option.placeholder) + "\\fR]";
    case TValue::Required:
        break;
    }
    return name + " \\fI" + Roff(option.placeholder) + "\\fR";
}

void OptionItem(std::ostringstream& out, const TOptionEntry& option) {
    out << ".TP\n" << OptionTag(option) << '\n' << Roff(option.meaning);
    if (!option.variable.empty()) {
        out << " (" << Bold(option.variable) << ")";
    }
    out << '\n';
}

// A help text as paragraphs: a paragraph whose lines are all indented by two is kept as laid
// out, the others are filled.
void Paragraphs(std::ostringstream& out, std::string_view text) {
    std::vector<std::vector<std::string>> paragraphs(1);
    for (auto& line : Lines(text)) {
        if (line.empty()) {
            paragraphs.emplace_back();
        } else {
            paragraphs.back().push_back(std::move(line));
        }
    }
    bool first = true;
    for (const auto& paragraph : paragraphs) {
        if (paragraph.empty()) {
            continue;
        }
        out << (first ? "" : ".PP\n");
        first = false;
        const bool laid_out =
            std::all_of(paragraph.begin(), paragraph.end(), [](const std::string& l) { return l.starts_with("  "); });
        if (laid_out) {
            out << ".RS 2\n.nf\n";
        }
        for (const auto& line : paragraph) {
            out << Roff(laid_out ? std::string_view(line).substr(2) : std::string_view(line)) << '\n';
        }
        if (laid_out) {
            out << ".fi\n.RE\n";
        }
    }
}

void Synopsis(std::ostringstream& out) {
    for (const auto& command : Commands()) {
        if (command.operation) {
            continue;
        }
        for (const auto& line : command.usage) {
            out << ".br\n" << Bold("f2fpay") << ' ' << Roff(line) << '\n';
        }
    }
}

void Operations(std::ostringstream& out) {
    for (const auto& command : Commands()) {
        if (!command.operation) {
            continue;
        }
        std::string names = Bold(command.name);
        for (const auto alias : command.aliases) {
            names += ", " + Bold(alias);
        }
        out << ".TP\n" << names << '\n' << Roff(command.summary) << '\n' << ".RS\n";
        const auto& switches = OperationSwitches();
        for (const auto& option : command.options) {
            const bool shared = std::any_of(switches.begin(), switches.end(),
                                            [&](const TOptionEntry& other) { return other.name == option.name; });
            if (!shared) {
                OptionItem(out, option);
            }
        }
        out << ".RE\n";
    }
}

void OtherCommands(std::ostringstream& out) {
    const std::size_t all = CommonOptions().size();
    for (const auto& command : Commands()) {
        if (command.operation) {
            continue;
        }
        out << ".SS " << Roff(command.name) << '\n';
        bool first = true;
        for (const auto& line : command.usage) {
            out << (first ? "" : ".br\n") << Bold("f2fpay") << ' ' << Roff(line) << '\n';
            first = false;
        }
        out << ".PP\n";
        if (!command.aliases.empty()) {
            out << "Also named";
            for (const auto alias : command.aliases) {
                out << ' ' << Bold(alias);
            }
            out << ".\n.PP\n";
        }
        Paragraphs(out, command.description.empty() ? command.summary : command.description);
        for (const auto& option : command.options) {
            OptionItem(out, option);
        }
        if (command.common.size() == all) {
            out << ".PP\nIt takes the common options (see OPTIONS).\n";
        } else if (!command.common.empty()) {
            out << ".PP\nIt takes the common options";
            for (std::size_t i = 0; i < command.common.size(); ++i) {
                out << (i == 0                           ? " "
                        : i + 1 == command.common.size() ? " and "
                                                         : ", ")
                    << Bold("--" + std::string(command.common[i]));
            }
            out << " (see OPTIONS).\n";
        }
    }
}

void Options(std::ostringstream& out) {
    for (const auto& option : CommonOptions()) {
        OptionItem(out, option);
        if (option.name == "public-key") {
            out << ".IP\n"
                << Roff("KEY is the path of a PEM file, a PEM text or the bare Base64 body of the key (a private key "
                        "in PKCS#8 or PKCS#1 form); \"-\" reads it from standard input (for one of the two keys "
                        "only). A key given on the command line is visible to the other users of the machine: give "
                        "the path of a key file with mode 0600.")
                << '\n';
        }
    }
    for (const auto& option : OperationSwitches()) {
        OptionItem(out, option);
    }
    out << ".TP\n" << Bold("-h") << ", " << Bold("--help") << "\nshow the help (of the command, when one is named)\n";
}

void Environment(std::ostringstream& out) {
    for (const auto& option : CommonOptions()) {
        if (!option.variable.empty()) {
            out << ".TP\n"
                << Bold(option.variable) << "\nthe value of " << Bold("--" + std::string(option.name))
                << " when it is not given\n";
        }
    }
}

} // namespace

std::string Roff(std::string_view text) {
    std::string roff;
    bool line_start = true;
    for (char c : text) {
        if (line_start && (c == '.' || c == '\'')) {
            roff += "\\&";
        }
        if (c == '\\') {
            roff += "\\e";
        } else if (c == '-') {
            roff += "\\-";
        } else {
            roff += c;
        }
        line_start = c == '\n';
    }
    return roff;
}

std::string ManPage(const std::string& page) {
    std::ostringstream out;
    for (const auto& line : Lines(page)) {
        if (!line.starts_with(kManMarker)) {
            out << line << '\n';
            continue;
        }
        const std::string_view part = std::string_view(line).substr(kManMarker.size());
        if (part == "SYNOPSIS") {
            Synopsis(out);
        } else if (part == "OPERATIONS") {
            Operations(out);
        } else if (part == "COMMANDS") {
            OtherCommands(out);
        } else if (part == "OPTIONS") {
            Options(out);
        } else if (part == "ENVIRONMENT") {
            Environment(out);
        } else {
            throw std::runtime_error("unknown part of the manual page: " + std::string(part));
        }
    }
    return out.str();
}

} // namespace f2fpay::cli
