#include "Usage.h"

#include <algorithm>
#include <sstream>

#include "Commands.h"

namespace f2fpay::cli {
namespace {

constexpr std::size_t kColumn = 32; // where the help texts of options and parameters begin

// "  --name PLACEHOLDER" padded to the help column (or broken onto its own line when longer).
void Row(std::ostringstream& out, const std::string& left, std::string_view help) {
    out << "  " << left;
    if (left.size() + 2 < kColumn) {
        out << std::string(kColumn - 2 - left.size(), ' ');
    } else {
        out << '\n' << std::string(kColumn, ' ');
    }
    out << help << '\n';
}

std::string Left(const TOptionEntry& option) {
    const std::string name = "--" + std::string(option.name);
    switch (option.value) {
    case TValue::None:
        return name;
    case TValue::Optional:
        return name + "[=" + std::string(option.placeholder) + "]";
    case TValue::Required:
        break;
    }
    return name + " " + std::string(option.placeholder);
}

// key_forms: the note on the forms of a key follows --public-key (for the commands that read
// the private key too, which one key given as "-" serves).
void OptionRow(std::ostringstream& out, const TOptionEntry& option, bool key_forms = true) {
    std::string help(option.meaning);
    if (!option.variable.empty()) {
        help += " [" + std::string(option.variable) + "]";
    }
    Row(out, Left(option), help);
    if (option.name == "public-key" && key_forms) {
        out << "    KEY is the path of a PEM file, a PEM text or the bare Base64 body of the key; \"-\" reads\n"
               "    it from standard input (for one of the two keys only).\n"
               "    Warning: a key given on the command line is visible to other users of this machine;\n"
               "    give the path of a key file instead.\n";
    }
}

void Synopsis(std::ostringstream& out, const TCommandEntry& command) {
    bool first = true;
    for (const auto& line : command.usage) {
        out << (first ? "Usage: f2fpay " : "       f2fpay ") << line << '\n';
        first = false;
    }
}

std::string NameAndAliases(const TCommandEntry& command) {
    std::string text(command.name);
    for (const auto alias : command.aliases) {
        text += " (" + std::string(alias) + ")";
    }
    return text;
}

void CommandLists(std::ostringstream& out) {
    out << "\nOperations:\n";
    for (const auto& command : Commands()) {
        if (command.operation) {
            Row(out, NameAndAliases(command), command.summary);
        }
    }
    out << "\nOther commands (f2fpay help COMMAND shows the usage of each):\n";
    for (const auto& command : Commands()) {
        if (!command.operation) {
            Row(out, NameAndAliases(command), command.summary);
        }
    }
}

void ParameterList(std::ostringstream& out, const TCommandEntry& command) {
    const TOperation& operation = *command.operation;
    out << '\n' << operation.name << ": " << operation.summary << " (" << operation.method << ")\n";
    out << "\nParameters (values are sent as given, untrimmed):\n";
    bool goods_group = false;
    for (const auto& param : operation.params) {
        goods_group = goods_group || param.rule == TParamRule::GoodsGroup;
    }
    const auto& switches = OperationSwitches();
    for (const auto& option : command.options) {
        const bool shared = std::any_of(switches.begin(), switches.end(),
                                        [&](const TOptionEntry& other) { return other.name == option.name; });
        if (!shared) {
            Row(out, Left(option), option.meaning);
        }
    }
    if (goods_group) {
        out << "The goods group is all four of --goods_id, --goods_name, --quantity and --price, or none of them.\n";
    }
}

// The common options and the operations' switches, as every operation takes them.
void OptionList(std::ostringstream& out) {
    out << "\nOptions (an option wins over its environment variable):\n";
    for (const auto& option : CommonOptions()) {
        OptionRow(out, option);
    }
    for (const auto& option : OperationSwitches()) {
        OptionRow(out, option);
    }
    Row(out, "-h, --help", "show this help");
    Row(out, "-V, version", "print the version of f2fpay (alone on the command line)");
    out << "Options and parameters are given as --name VALUE or --name=VALUE, before or after the operation.\n";
}

void ExitStatuses(std::ostringstream& out) {
    out << "\nExit status:\n"
           "  0  success: the gateway's answer on standard output (with --wait: paid)\n"
           "  1  the request was sent, or may have been, and failed: the message on standard error, the\n"
           "     gateway's refusal (if any) on standard output (with --wait: the outcome is unknown, or a\n"
           "     QR code nobody scanned stays payable until the time the message gives)\n"
           "  2  nothing was sent: the command, its arguments, the keys or the client were refused\n"
           "  3  the gateway's answer was blank\n"
           "  4  with --wait: not paid (nothing was charged, or the cancel refunded it)\n"
           "  5  nothing was sent: the gateway could not be reached (no connection, TLS refused)\n";
}

// A command that is not an operation: its text, its own options, then the common ones it takes.
void CommandHelp(std::ostringstream& out, const TCommandEntry& command) {
    out << '\n' << (command.description.empty() ? command.summary + "\n" : command.description);
    if (!command.options.empty()) {
        out << "\nOptions:\n";
        for (const auto& option : command.options) {
            OptionRow(out, option);
        }
    }
    if (!command.common.empty()) {
        out << "\nCommon options (as for the operations; an option wins over its environment variable):\n";
        const bool key_forms = FindOption(command, "private-key") != nullptr;
        for (const TOptionEntry* option : OptionsOf(command)) {
            if (option->member) {
                OptionRow(out, *option, key_forms);
            }
        }
    }
    Row(out, "-h, --help", "show this help");
}

} // namespace

std::string HelpOf(const TCommandEntry* command) {
    std::ostringstream out;
    if (!command) {
        out << "Usage: f2fpay [OPTIONS] OPERATION [PARAMETERS]\n"
               "       f2fpay COMMAND ...\n"
               "       f2fpay help [COMMAND]   (or f2fpay COMMAND --help)\n"
               "\nRuns one face-to-face trade operation at the Alipay gateway and prints the gateway's answer.\n";
        CommandLists(out);
        OptionList(out);
        ExitStatuses(out);
        return out.str();
    }
    Synopsis(out, *command);
    if (command->operation) {
        ParameterList(out, *command);
        OptionList(out);
        ExitStatuses(out);
    } else {
        CommandHelp(out, *command);
    }
    return out.str();
}

} // namespace f2fpay::cli
