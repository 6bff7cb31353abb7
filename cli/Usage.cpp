#include "Usage.h"

#include <sstream>

#include "CommandLine.h"
#include "Suggest.h"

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

std::string_view Mark(TParamRule rule) {
    switch (rule) {
    case TParamRule::Required:
        return "[required] ";
    case TParamRule::OrTradeNo:
        return "[required: this or --trade_no] ";
    case TParamRule::OrOutTradeNo:
        return "[required: this or --out_trade_no] ";
    case TParamRule::GoodsGroup:
        return "[goods group] ";
    case TParamRule::Optional:
    case TParamRule::Fixed:
        break;
    }
    return "";
}

void Synopsis(std::ostringstream& out, const TOperation* operation) {
    out << "Usage: f2fpay [OPTIONS] " << (operation ? operation->name : "OPERATION") << " [PARAMETERS]\n";
    if (!operation) {
        out << "       f2fpay help [OPERATION]   (or f2fpay OPERATION --help)\n";
    }
}

void OperationList(std::ostringstream& out) {
    out << "\nOperations:\n";
    for (const auto& operation : TradeOperations()) {
        const std::string_view alias = AliasOf(operation);
        Row(out, std::string(operation.name) + (alias.empty() ? "" : " (" + std::string(alias) + ")"),
            std::string(operation.summary) + " (" + std::string(operation.method) + ")");
    }
}

void ParameterList(std::ostringstream& out, const TOperation& operation) {
    out << '\n' << operation.name << ": " << operation.summary << " (" << operation.method << ")\n";
    out << "\nParameters (values are sent as given, untrimmed):\n";
    bool goods_group = false;
    for (const auto& param : operation.params) {
        if (!param.IsArgument()) {
            continue;
        }
        goods_group = goods_group || param.rule == TParamRule::GoodsGroup;
        Row(out, "--" + std::string(param.name) + " VALUE", std::string(Mark(param.rule)) + std::string(param.meaning));
    }
    if (operation.name == "precreate") {
        Row(out, "--qr", "draw the answer's qr_code on standard error (the terminal) and print its text");
    }
    if (operation.new_order_number) {
        Row(out, "--wait[=SECONDS]",
            "wait for the buyer (default 25 s): query every 5 s until paid or closed, then cancel what is "
            "still unpaid; exit 0 paid, 4 not paid, 1 unknown");
        if (operation.name == "precreate") {
            out << "    A QR code stays payable until its --qr_code_timeout_express (without it, the wait in whole\n"
                   "    minutes, at least 1m): a wait shorter than the code's life is extended to it, so that\n"
                   "    \"not paid\" is said only of a code that can no longer be paid.\n";
        }
    }
    if (goods_group) {
        out << "The goods group is all four of --goods_id, --goods_name, --quantity and --price, or none of them.\n";
    }
}

void OptionList(std::ostringstream& out) {
    out << "\nOptions (an option wins over its environment variable):\n";
    for (const auto& option : CommonOptions()) {
        std::string help(option.help);
        if (!option.variable.empty()) {
            help += " [" + std::string(option.variable) + "]";
        }
        Row(out, "--" + std::string(option.name) + " " + std::string(option.placeholder), help);
        if (option.name == "public-key") {
            out << "    KEY is the path of a PEM file, a PEM text or the bare Base64 body of the key; \"-\" reads\n"
                   "    it from standard input (for one of the two keys only).\n"
                   "    Warning: a key given on the command line is visible to other users of this machine;\n"
                   "    give the path of a key file instead.\n";
        }
    }
    Row(out, "--no-journal", "write no journal row for this exchange");
    Row(out, "--verbose", "also print the request's signature and text on standard error");
    Row(out, "--json", "print the answer exactly as received (the default when not on a terminal)");
    Row(out, "--pretty", "print the answer indented, sign shortened (the default on a terminal)");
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

} // namespace

std::string Usage(const TOperation* operation) {
    std::ostringstream out;
    Synopsis(out, operation);
    if (operation) {
        ParameterList(out, *operation);
    } else {
        out << "\nRuns one face-to-face trade operation at the Alipay gateway and prints the gateway's answer.\n";
        OperationList(out);
        out << "\nThe journal (f2fpay history --help, f2fpay settle --help):\n";
        Row(out, "history", "list the journal's exchanges, or a day's totals (--totals)");
        Row(out, "settle", "ask the gateway how every unsettled trade ended (--cancel: cancel those waiting)");
        out << "\nMany operations at once (f2fpay batch --help):\n";
        Row(out, "batch [FILE]", "run the operations of a JSON Lines file, several at a time, in order");
        out << "\nKey tools (f2fpay keys --help): keys generate, keys show, keys match, sign, verify\n";
        out << "Settings (f2fpay check --help): check the keys, certificates, gateway and clock these options give\n";
        out << "Notifications (f2fpay listen --help): notify verify, listen\n";
    }
    OptionList(out);
    ExitStatuses(out);
    return out.str();
}

} // namespace f2fpay::cli
