// The table of commands. A new command is one entry of Commands() below (and its handler,
// declared in Handlers.h); a new trade operation comes from the catalogue and gets its entry here
// by itself.
#include "Commands.h"

#include <algorithm>
#include <utility>

#include "Check.h"
#include "Handlers.h"

namespace f2fpay::cli {
namespace {

constexpr std::string_view kChecks =
    "  app id              is set\n"
    "  private key         can be read, and in which form (PKCS#1 or PKCS#8; file, PEM text or\n"
    "                      bare Base64 body)\n"
    "  gateway public key  can be read, and is not the application's own public key\n"
    "  key pair            with --app-public-key KEY (the application's public key as entered on\n"
    "                      the platform): it pairs with the private key\n"
    "  certificates        certificate mode (--app-cert, --gateway-cert, --root-cert): each can be\n"
    "                      read, the application certificate holds the private key's public half,\n"
    "                      the gateway certificate chains to the root bundle; with the SNs sent\n"
    "                      (app_cert_sn, alipay_root_cert_sn)\n"
    "  gateway             is reached over TLS with its certificate verified (--ca-file), and how\n"
    "                      long that took\n"
    "  clock               its offset from the gateway's Date header; more than 5 minutes fails,\n"
    "                      since the gateway refuses requests whose timestamp is far off\n";

constexpr std::string_view kKeyForms =
    "KEY is the path of a PEM file, a PEM text or a bare Base64 key body; it defaults to\n"
    "F2FPAY_PRIVATE_KEY / F2FPAY_PUBLIC_KEY. TYPE is RSA (SHA-1) or RSA2 (SHA-256, the default);\n"
    "CHARSET is utf-8 (the default) or gbk, the bytes that are signed.\n";

// The operations' other names on the command line.
constexpr std::pair<TOperationId, std::string_view> kOperationAliases[] = {
    {TOperationId::RefundQuery, "refund-query"},
};

std::string Mark(TParamRule rule) {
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

// An operation's entry: its parameters from the catalogue, then its own switches.
TCommandEntry OperationCommand(const TOperation& operation) {
    TCommandEntry command{
        .name = operation.name,
        .summary = std::string(operation.summary) + " (" + std::string(operation.method) + ")",
        .usage = {"[OPTIONS] " + std::string(operation.name) + " [PARAMETERS]"},
        .common = AllCommonOptions(),
        .operation = &operation,
        .handler = RunOperation,
    };
    for (const auto& [id, alias] : kOperationAliases) {
        if (operation.id == id) {
            command.aliases.push_back(alias);
        }
    }
    for (const auto& param : operation.params) {
        if (param.IsArgument()) {
            command.options.push_back({.name = param.name,
                                       .placeholder = "VALUE",
                                       .meaning = Mark(param.rule) + std::string(param.meaning),
                                       .parameter = true});
        }
    }
    if (operation.id == TOperationId::Bill) {
        // Not only the address: the archive fetched at once, saved or printed.
        command.handler = RunBill;
        for (TOptionEntry& option : command.options) {
            if (option.name == "bill_type") {
                option.meaning = "trade (the merchant's trades, the default) or signcustomer (the account's fund "
                                 "movements)";
            }
        }
        command.summary = "fetch a day's or a month's bill and save its files, or print its rows (--json)";
        command.usage = {"[OPTIONS] bill --bill_date DATE [--bill_type trade|signcustomer] [-o DIR] [--json]"};
        command.description = "Asks the gateway for the bill's address (" + std::string(operation.method) +
                              "), fetches the\narchive at once and saves it and its CSV files (GBK) in DIR "
                              "(default: the current folder),\nprinting their paths; --json prints the rows of a "
                              "trade bill as JSON lines instead.\n--bill_type defaults to trade. Exit status: 0 "
                              "fetched, 1 refused or broken, 2 usage, 5 not reached.\n";
        command.options.push_back(
            {.name = "out",
             .placeholder = "DIR",
             .meaning = "the folder of the saved files (default: the current folder); also -o DIR",
             .complete = kCompleteFile,
             .letter = 'o'});
    }
    if (operation.id == TOperationId::Precreate) {
        command.options.push_back(
            {.name = "qr",
             .value = TValue::None,
             .meaning = "draw the answer's qr_code on standard error (the terminal) and print its text"});
    }
    if (operation.new_order_number) {
        command.options.push_back({.name = "wait",
                                   .value = TValue::Optional,
                                   .placeholder = "SECONDS",
                                   .meaning = "wait for the buyer (default 25 s): query every 5 s until paid or "
                                              "closed, then cancel what is still unpaid; exit 0 paid, 4 not paid, "
                                              "1 unknown" +
                                              std::string(operation.id == TOperationId::Precreate
                                                              ? "; a QR code stays payable until its "
                                                                "--qr_code_timeout_express (without it, the wait in "
                                                                "whole minutes, at least 1m): a wait shorter than the "
                                                                "code's life is extended to it"
                                                              : "")});
    }
    const auto& switches = OperationSwitches();
    command.options.insert(command.options.end(), switches.begin(), switches.end());
    return command;
}

TOptionEntry Switch(std::string_view name, std::string meaning) {
    return {.name = name, .value = TValue::None, .meaning = std::move(meaning)};
}

TOptionEntry Valued(std::string_view name, std::string_view placeholder, std::string meaning,
                    std::string_view complete = {}) {
    return {.name = name, .placeholder = placeholder, .meaning = std::move(meaning), .complete = complete};
}

std::vector<TCommandEntry> MakeCommands() {
    std::vector<TCommandEntry> commands;
    for (const auto& operation : TradeOperations()) {
        commands.push_back(OperationCommand(operation));
    }
    commands.push_back({
        .name = "history",
        .summary = "list the journal's exchanges, or a day's totals (--totals)",
        .usage = {"history [--today | --since DATE] [--out_trade_no N] [--unsettled] [--merchant ID] [--json | --csv]",
                  "history --totals [--day DATE] [--merchant ID] [--json]"},
        .description = "Lists the journal's exchanges, newest first; --totals gives a day's payments, refunds and "
                       "net\n(default: today). DATE is yyyy-mm-dd, local time. --journal FILE (or F2FPAY_JOURNAL, "
                       "or the\nprofile's journal) names the journal; rows marked ! are unsettled: f2fpay settle "
                       "asks the\ngateway how they ended.\n",
        .common = {"journal", "profile"},
        .options = {Switch("today", "only today's exchanges"), Valued("since", "DATE", "only the exchanges since DATE"),
                    Valued("out_trade_no", "N", "only the exchanges of the order N"),
                    Switch("unsettled", "only the unsettled rows"), Switch("json", "print the rows as JSON"),
                    Switch("csv", "print the rows as CSV"),
                    Switch("totals", "the day's payments, refunds and net instead of the rows"),
                    Valued("day", "DATE", "with --totals: the day (default: today)"),
                    Valued("merchant", "ID",
                           "only the exchanges for this merchant (its app id: an app_auth_token's auth_app_id, "
                           "else the application's own)")},
        .handler = RunHistory,
    });
    commands.push_back({
        .name = "reconcile",
        .summary = "reconcile a day's trade bill of the gateway with the journal",
        .usage = {"[OPTIONS] reconcile --date DATE [--bill FILE] [--json]"},
        .description =
            "Fetches the day's trade bill (or reads FILE, an archive f2fpay bill saved) and matches it with\n"
            "the journal's payments and refunds of that day, Beijing time (UTC+8), as the gateway's days\n"
            "are. One line per difference:\n"
            "  bill_only              paid in the bill, not in the journal (taken elsewhere, or a journal lost)\n"
            "  journal_only           paid in the journal, not in the bill\n"
            "  amount_differs         paid on both sides, with other amounts\n"
            "  refund_bill_only       a refund in the bill only\n"
            "  refund_journal_only    a refund in the journal only\n"
            "  refund_amount_differs  a refund on both sides, with other amounts\n"
            "  settled_by_bill        a journal row left open that the bill decided: now settled, the bill\n"
            "                         named as the reason\n"
            "then both sides' counts and sums. --json prints each as a JSON line, then a summary line.\n\n"
            "Exit status: 0 both sides agree, 1 they differ (or the bill was refused or broken), 2 usage,\n"
            "5 the gateway was not reached.\n",
        .common = AllCommonOptions(),
        .options = {Valued("date", "DATE", "the day to reconcile, yyyy-mm-dd (Beijing time)"),
                    Valued("bill", "FILE", "a bill archive already downloaded, instead of fetching it", kCompleteFile),
                    Switch("json", "print the differences and the summary as JSON lines")},
        .handler = RunReconcile,
    });
    commands.push_back({
        .name = "settle",
        .summary = "ask the gateway how every unsettled trade ended (--cancel: cancel those waiting)",
        .usage = {"[OPTIONS] settle [--cancel]"},
        .description = "Queries every unsettled trade of the journal (a payment or QR order whose outcome is not "
                       "known,\nor that waits for the buyer; a refund without answer) and records what the gateway "
                       "says.\n--cancel cancels the trades still waiting. The common options name the gateway and "
                       "keys, as\nfor the operations; rows of another application or gateway are left alone, and so "
                       "are\nthose for another merchant than the one the client acts for (--app_auth_token).\n"
                       "A QR order nobody scanned stays open while its code can be paid (no cancel can close it): "
                       "it is\nsettled by the first settle after the time given.\n",
        .common = AllCommonOptions(),
        .options = {Switch("cancel", "cancel the trades still waiting for the buyer")},
        .handler = RunSettle,
    });
    commands.push_back({
        .name = "batch",
        .summary = "run the operations of a JSON Lines file, several at a time, in order",
        .usage = {"[OPTIONS] batch [--jobs N] [--rate R] [FILE | -]"},
        .description =
            R"(Runs one operation per line of FILE, or of standard input (- or no FILE), in JSON Lines:

  {"op":"query","out_trade_no":"20240305090000123"}
  {"op":"refund","out_trade_no":"20240305090000123","refund_amount":"1.00","out_request_no":"r1"}

"op" is an operation as the command line names it (pay, precreate, query, refund,
fastpay_refund_query or refund-query, cancel, close); every other member is one of its
parameters, named as its --option, with a JSON string as value; no member may be named twice.
pay and precreate need their out_trade_no. Blank lines are skipped. The input is read as the
lines run, a few hundred lines ahead at most; a line over 64 KiB fails as an input line.

Standard output gets one JSON line per input line, in the input's order:

  {"line":1,"op":"query","ok":true,"may_have_reached_gateway":true,"answer":{...}}
  {"line":2,"op":"refund","ok":false,"error":{"kind":"gateway code","message":"..."},
   "may_have_reached_gateway":true,"answer":{...}}

answer is the gateway's answer node once its signature was accepted, otherwise null. A line
that cannot be read fails with the kind "input", is not sent, and the others go on. Lines run
at once on several workers: a line that needs an earlier one done (a refund of a payment of the
same file) belongs in a later batch, or use --jobs 1.

On a terminal, standard error shows the progress: lines done, rate, and for a FILE how much
of it was read and the time left. At the end standard error gets one line:

  f2fpay: batch: 12 lines, 10 ok, 2 failed (1 of them may have reached the gateway), 3.4 s

Ctrl-C, SIGTERM or SIGHUP stops taking new lines: the requests under way finish and are
printed and journaled; the lines not yet sent are neither run nor printed, and standard error
says how many ran (a line signed ahead is sent only when another worker has already sent a
later one, so that no gap is left).

Exit status: 0 every line succeeded; 1 a line failed, could not be read, or was not run;
2 nothing was sent: the command line, the input file, the keys or the client were refused.
)",
        .file_words = true,
        .common = AllCommonOptions(),
        .options = {Valued("jobs", "N",
                           "N workers, each with a client and a kept-alive connection of its own (default 4, at "
                           "most 64)"),
                    Valued("rate", "R",
                           "at most R requests per second over all workers (decimals allowed, at least one a day: "
                           "0.0000116; 0: no cap); default: no cap when the gateway is on this machine "
                           "(127.0.0.0/8, ::1, localhost), otherwise 10"),
                    Switch("no-journal", "write no journal rows (each exchange is journaled as the operations' are)")},
        .handler = RunBatch,
    });
    commands.push_back({
        .name = "auth",
        .summary = "a service provider's application: exchange a merchant's authorisation for its app_auth_token",
        .usage = {"[OPTIONS] auth token --code APP_AUTH_CODE [--save-profile NAME]",
                  "[OPTIONS] auth token --refresh REFRESH_TOKEN [--save-profile NAME]"},
        .description = "Exchanges the app_auth_code that the merchant's authorisation brought (--code), or an\n"
                       "app_refresh_token (--refresh), for the merchant's app_auth_token "
                       "(alipay.open.auth.token.app)\nand prints the answer; on a terminal both tokens are "
                       "shortened. --save-profile NAME writes\napp_auth_token and auth_app_id into that profile of "
                       "~/.config/f2fpay/config (mode 0600): the\noperations with --profile NAME then act for that "
                       "merchant. The exchange is not journaled.\n",
        .actions = {"token"},
        .common = AllCommonOptions(),
        .options = {Valued("code", "APP_AUTH_CODE", "the app_auth_code of the merchant's authorisation"),
                    Valued("refresh", "REFRESH_TOKEN", "the app_refresh_token of an earlier exchange"),
                    Valued("save-profile", "NAME", "write the token and the merchant's app id into this profile")},
        .handler = RunAuthToken,
    });
    commands.push_back({
        .name = "check",
        .summary = "check the keys, certificates, gateway and clock the options give",
        .usage = {"check [OPTIONS] [--app-public-key KEY]"},
        .description = "Checks the settings every operation uses (the options, the F2FPAY_* variables, the "
                       "profile)\nand prints one line per check: what it found and, when it is wrong, what to "
                       "fix.\n\n" +
                       std::string(kChecks) +
                       "\nThe gateway gets only an empty request, which names no method and is acted on in no way. "
                       "No\nkey is ever printed.\n\nExit status: 0 every check passed, 1 a check failed, 2 usage "
                       "error.\n",
        .common = AllCommonOptions(),
        .options = {Valued(kAppPublicKeyOption, "KEY",
                           "the application's public key as entered on the platform, to check that it pairs with "
                           "the private key",
                           kCompleteFile)},
        .handler = RunCheck,
    });
    commands.push_back({
        .name = "keys",
        .summary = "make a key pair, describe a key, or tell whether two keys form a pair",
        .usage = {"keys generate [--out DIR]", "keys show FILE", "keys match PRIVATE PUBLIC"},
        .description = "  keys generate  make an RSA-2048 key pair in DIR (default: the current folder):\n"
                       "                 app_private.pem (PKCS#8, mode 0600) and app_public.pem, and print the\n"
                       "                 one-line public key body to enter on the platform; existing files are\n"
                       "                 never overwritten\n"
                       "  keys show      the kind, size, form (PKCS#1 or PKCS#8), SHA-256 fingerprint and public\n"
                       "                 key body of a key file; never the private key\n"
                       "  keys match     whether a private key and a public key form a pair (exit 0) or not (1)\n",
        .actions = {"generate", "show", "match"},
        .file_words = true,
        .options = {Valued("out", "DIR", "keys generate: the folder of the new key files", kCompleteFile)},
        .handler = RunKeys,
    });
    commands.push_back({
        .name = "sign",
        .summary = "sign a text as the gateway does",
        .usage = {"sign [--private-key KEY] [--sign-type TYPE] [--charset CHARSET] [TEXT | -]"},
        .description = "Prints the signature text of TEXT (standard input when TEXT is - or not given, taken byte "
                       "for\nbyte) as the gateway computes it.\n\n" +
                       std::string(kKeyForms),
        .common = {"private-key", "sign-type", "charset"},
        .handler = RunSign,
    });
    commands.push_back({
        .name = "verify",
        .summary = "verify the signature of a text",
        .usage = {"verify [--public-key KEY] --sign SIGN [--sign-type TYPE] [--charset CHARSET] [TEXT | -]"},
        .description = "Tells whether SIGN is a valid signature of TEXT (standard input when TEXT is - or not "
                       "given)\nunder the public key: exit 0 when it is, 1 when it is not.\n\n" +
                       std::string(kKeyForms),
        .common = {"public-key", "sign-type", "charset"},
        .options = {Valued("sign", "SIGN", "the signature to verify, in Base64")},
        .handler = RunVerify,
    });
    commands.push_back({
        .name = "cert-sn",
        .summary = "print the platform's SN of a certificate, or the root SN of a root bundle",
        .usage = {"cert-sn FILE [--root]"},
        .description = "Prints the SN of the certificate in FILE (a PEM file, or its first certificate when it\n"
                       "holds a chain) as the platform computes it: MD5 of the issuer's name and the serial\n"
                       "number. With --root FILE is a root certificate bundle and its root SN is printed: the\n"
                       "SNs of its RSA-signed roots joined by \"_\" (the value of alipay_root_cert_sn).\n",
        .file_words = true,
        .options = {Switch("root", "FILE is a root certificate bundle: print its root SN")},
        .handler = RunCertSn,
    });
    commands.push_back({
        .name = "notify",
        .summary = "verify one of the gateway's asynchronous notifications",
        .usage = {"notify verify [--app-id ID] [--public-key KEY] [--content-type TYPE] [--profile NAME] "
                  "[FILE | -]"},
        .description = "Checks one notification body as received (FILE, or standard input when FILE is - or not\n"
                       "given): its signature under the gateway's public key and that it is for the application;\n"
                       "prints its fields as JSON (exit 0), or why it was refused (exit 1).\n\n"
                       "ID and KEY come from the option, else F2FPAY_APP_ID and F2FPAY_PUBLIC_KEY, else the profile\n"
                       "(the gateway's public key: a PEM file path, a PEM text or a bare Base64 body). TYPE is the\n"
                       "Content-Type the body came with (default: a form; its charset parameter is used when the body\n"
                       "names no charset).\n",
        .actions = {"verify"},
        .file_words = true,
        .common = {"app-id", "public-key", "profile"},
        .options = {Valued("content-type", "TYPE", "the Content-Type the body came with")},
        .handler = RunNotify,
    });
    commands.push_back({
        .name = "listen",
        .summary = "receive, verify and print the gateway's notifications on 127.0.0.1",
        .usage = {"listen [--port N] [--forward URL] [--record] [--journal FILE] [--app-id ID] [--public-key KEY] "
                  "[--ca-file PATH] [--profile NAME]"},
        .description = "Serves HTTP on 127.0.0.1 (the first line says \"listening: http://127.0.0.1:PORT/notify\"),\n"
                       "verifies every notification POSTed to it and prints each as one JSON line (verified or\n"
                       "refused, and why; a repeated notify_id is marked as a repeat); answers \"success\" only to\n"
                       "verified ones. With --forward URL each verified notification is passed on unchanged to the\n"
                       "shop's endpoint, whose answer goes back to the gateway; a repeated one carries the header\n"
                       "X-F2fpay-Repeat: 1. With --record (or --journal FILE) each verified notification is\n"
                       "recorded in the journal (--journal FILE, F2FPAY_JOURNAL, the profile's or the default one),\n"
                       "settling the trade's open rows. A request over 64 KiB (body) or 16 KiB (head), or not whole\n"
                       "within 10 s, is refused and reported too. Ctrl-C, SIGTERM or SIGHUP stops it after the\n"
                       "notification in hand. A port in use is an error (exit 2).\n\n"
                       "ID, KEY and PATH come from the option, else F2FPAY_APP_ID, F2FPAY_PUBLIC_KEY and\n"
                       "F2FPAY_CA_FILE, else the profile.\n",
        .common = {"app-id", "public-key", "ca-file", "profile", "journal"},
        .options = {Valued("port", "N", "the port (default: a free one)"),
                    Valued("forward", "URL", "pass each verified notification on to this http:// or https:// URL"),
                    Switch("record", "record each verified notification in the journal, settling its trade")},
        .handler = RunListen,
    });
    commands.push_back({
        .name = "config",
        .summary = "list the profiles of the configuration file, or set a value in one",
        .usage = {"config [list]", "config set PROFILE SETTING VALUE"},
        .description = "  config list  every profile of ~/.config/f2fpay/config (or $XDG_CONFIG_HOME/f2fpay/config)\n"
                       "               with its settings, the one in use (--profile, F2FPAY_PROFILE or [default])\n"
                       "               marked\n"
                       "  config set   set SETTING (a common option's name: gateway, app-id, private-key...) to\n"
                       "               VALUE in PROFILE, adding the setting or the profile when it is not there\n"
                       "\n"
                       "The file keeps its other lines, its comments and its mode (a new file gets 0600). Keys and\n"
                       "certificates are given as the paths of their files: a key text is refused.\n",
        .actions = {"list", "set"},
        .common = {"profile"},
        .handler = RunConfig,
    });
    commands.push_back({
        .name = "help",
        .summary = "show the help, of one command when named",
        .usage = {"help [COMMAND]"},
        .description = "Shows the general help, or the help of COMMAND (as f2fpay COMMAND --help does).\n",
        .handler = RunHelp,
    });
    commands.push_back({
        .name = "version",
        .summary = "print the version of f2fpay",
        .usage = {"version", "-V"},
        .description = "Prints the version of f2fpay (--version is the gateway's interface version of a request).\n",
        .handler = RunVersion,
    });
    return commands;
}

} // namespace

const std::vector<TOptionEntry>& OperationSwitches() {
    static const std::vector<TOptionEntry> switches = {
        Switch("no-journal", "write no journal row for this exchange"),
        Switch("verbose", "also print the request's signature and text on standard error"),
        Switch("json", "print the answer exactly as received (the default when not on a terminal)"),
        Switch("pretty", "print the answer indented, sign shortened (the default on a terminal)"),
    };
    return switches;
}

const std::vector<TCommandEntry>& Commands() {
    static const std::vector<TCommandEntry> commands = MakeCommands();
    return commands;
}

const TCommandEntry* FindCommand(std::string_view word) {
    for (const auto& command : Commands()) {
        if (command.name == word ||
            std::find(command.aliases.begin(), command.aliases.end(), word) != command.aliases.end()) {
            return &command;
        }
    }
    return nullptr;
}

std::vector<std::string> CommandWords() {
    std::vector<std::string> words;
    for (const auto& command : Commands()) {
        words.emplace_back(command.name);
        words.insert(words.end(), command.aliases.begin(), command.aliases.end());
    }
    return words;
}

const TOptionEntry* FindOption(const TCommandEntry& command, std::string_view name) {
    for (const auto& option : command.options) {
        if (option.name == name) {
            return &option;
        }
    }
    if (std::find(command.common.begin(), command.common.end(), name) != command.common.end()) {
        return FindCommonOption(name);
    }
    return nullptr;
}

std::vector<const TOptionEntry*> OptionsOf(const TCommandEntry& command) {
    std::vector<const TOptionEntry*> options;
    for (const auto& option : command.options) {
        options.push_back(&option);
    }
    for (const auto& option : CommonOptions()) {
        if (std::find(command.common.begin(), command.common.end(), option.name) != command.common.end()) {
            options.push_back(&option);
        }
    }
    return options;
}

const TOperation* FindCliOperation(std::string_view name) {
    const TCommandEntry* command = FindCommand(name);
    return command ? command->operation : nullptr;
}

std::string_view AliasOf(const TOperation& operation) {
    for (const auto& command : Commands()) {
        if (command.operation == &operation && !command.aliases.empty()) {
            return command.aliases.front();
        }
    }
    return {};
}

} // namespace f2fpay::cli
