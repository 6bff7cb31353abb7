#include "Completions.h"

#include <string_view>
#include <vector>

#include "Catalogue.h"
#include "Check.h"
#include "CommandLine.h"
#include "Suggest.h"

namespace f2fpay::cli {
namespace {

// The switches (options without a value) as the command line reads them, and the options
// whose value is a file.
struct TSwitch {
    std::string_view name;
    std::string_view meaning;
};
const std::vector<TSwitch> kSwitches = {{"verbose", "also print the request's signature and text on standard error"},
                                        {"help", "show the help"},
                                        {"json", "print the answer exactly as received"},
                                        {"pretty", "print the answer indented, sign shortened"}};
const TSwitch kQrSwitch = {"qr", "after success, draw the answer's qr_code in the terminal"};

bool TakesFile(std::string_view option) {
    return option == "ca-file" || option == "private-key" || option == "public-key" || option == "app-cert" ||
           option == "gateway-cert" || option == "root-cert" || option == kAppPublicKeyOption;
}

std::string Words(const std::vector<std::string>& words) {
    std::string joined;
    for (const auto& word : words) {
        joined += (joined.empty() ? "" : " ") + word;
    }
    return joined;
}

// The options of batch, beside the common ones.
const std::vector<TSwitch> kBatchOptions = {{"jobs", "the number of workers (default 4)"},
                                            {"rate", "at most this many requests per second (0: no cap)"},
                                            {"no-journal", "write no journal rows"}};

// The commands beside the operations: the key tools, batch and the version.
const std::vector<TSwitch> kToolCommands = {{"keys", "generate, show or match keys"},
                                            {"batch", "run the operations of a JSON Lines file, several at a time"},
                                            {"sign", "sign a text as the gateway does"},
                                            {"verify", "verify the signature of a text"},
                                            {"check", "check the keys, certificates, gateway and clock"},
                                            {"version", "print the version of f2fpay"}};

std::vector<std::string> OperationNames() {
    std::vector<std::string> names;
    for (const auto& operation : TradeOperations()) {
        names.emplace_back(operation.name);
        if (const std::string_view alias = AliasOf(operation); !alias.empty()) {
            names.emplace_back(alias);
        }
    }
    return names;
}

// "name" or "name|alias", as a shell case pattern.
std::string CaseLabel(const TOperation& operation) {
    const std::string_view alias = AliasOf(operation);
    return std::string(operation.name) + (alias.empty() ? "" : "|" + std::string(alias));
}

std::vector<std::string> ToolNames() {
    std::vector<std::string> names;
    for (const auto& tool : kToolCommands) {
        names.emplace_back(tool.name);
    }
    return names;
}

std::string BatchOptionWords() {
    std::vector<std::string> words;
    for (const auto& option : kBatchOptions) {
        words.push_back("--" + std::string(option.name));
    }
    return Words(words);
}

std::vector<std::string> ParamOptions(const TOperation& operation) {
    std::vector<std::string> options;
    for (const auto& param : operation.params) {
        if (param.IsArgument()) {
            options.push_back("--" + std::string(param.name));
        }
    }
    if (operation.name == "precreate") {
        options.push_back("--" + std::string(kQrSwitch.name));
    }
    return options;
}

// A text inside a single-quoted zsh word and an _arguments description: quotes, brackets and
// colons escaped.
std::string ZshDescription(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\'') {
            escaped += "'\\''";
        } else {
            if (c == '[' || c == ']' || c == ':' || c == '\\') {
                escaped += '\\';
            }
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

std::string BashCompletion() {
    std::vector<std::string> common, with_value, with_file;
    for (const auto& option : CommonOptions()) {
        const std::string name = "--" + std::string(option.name);
        common.push_back(name);
        (TakesFile(option.name) ? with_file : with_value).push_back(name);
    }
    for (const auto& sw : kSwitches) {
        common.push_back("--" + std::string(sw.name));
    }
    with_file.push_back("--" + std::string(kAppPublicKeyOption));
    std::string params_by_operation;
    for (const auto& operation : TradeOperations()) {
        params_by_operation +=
            "        " + CaseLabel(operation) + ") params=\"" + Words(ParamOptions(operation)) + "\" ;;\n";
        for (const auto& param : operation.params) {
            if (param.IsArgument()) {
                with_value.push_back("--" + std::string(param.name));
            }
        }
    }
    auto alternatives = [](std::vector<std::string> words) {
        std::string joined;
        for (const auto& word : words) {
            joined += (joined.empty() ? "" : "|") + word;
        }
        return joined;
    };
    return "# bash completion for f2fpay, generated from its tables of operations and options.\n"
           "_f2fpay() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local operations=\"" +
           Words(OperationNames()) +
           "\"\n"
           "    local tools=\"" +
           Words(ToolNames()) +
           "\"\n"
           "    local common=\"" +
           Words(common) +
           "\"\n"
           "    COMPREPLY=()\n"
           "    case $prev in\n"
           "        " +
           alternatives(with_file) +
           ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
           "        --charset) COMPREPLY=($(compgen -W \"utf-8 gbk\" -- \"$cur\")); return ;;\n"
           "        --sign-type) COMPREPLY=($(compgen -W \"RSA RSA2\" -- \"$cur\")); return ;;\n"
           "        --color) COMPREPLY=($(compgen -W \"auto always never\" -- \"$cur\")); return ;;\n"
           "        " +
           alternatives(with_value) +
           ") return ;;\n"
           "    esac\n"
           "    local operation=\"\" i word\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        word=${COMP_WORDS[i]}\n"
           "        case \" $operations $tools \" in *\" $word \"*) operation=$word; break ;; esac\n"
           "    done\n"
           "    local params=\"\"\n"
           "    case $operation in\n" +
           params_by_operation +
           "        keys)\n"
           "            if [[ $prev == keys ]]; then COMPREPLY=($(compgen -W \"generate show match\" -- \"$cur\"));\n"
           "            elif [[ $prev == generate ]]; then COMPREPLY=($(compgen -W \"--out\" -- \"$cur\"));\n"
           "            else COMPREPLY=($(compgen -f -- \"$cur\")); fi\n"
           "            return ;;\n"
           "        batch)\n"
           "            [[ $prev == --jobs || $prev == --rate ]] && return\n"
           "            [[ $cur != -* ]] && { COMPREPLY=($(compgen -f -- \"$cur\")); return; }\n"
           "            params=\"" +
           BatchOptionWords() +
           "\" ;;\n"
           "        sign) params=\"--private-key --sign-type --charset\" ;;\n"
           "        verify) params=\"--public-key --sign --sign-type --charset\" ;;\n"
           "        check) params=\"--" +
           kAppPublicKeyOption +
           "\" ;;\n"
           "        version) return ;;\n"
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$common $params\" -- \"$cur\"))\n"
           "    elif [[ -z $operation ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$operations $tools\" -- \"$cur\"))\n"
           "    fi\n"
           "}\n"
           "complete -F _f2fpay f2fpay\n";
}

std::string ZshCompletion() {
    std::string common;
    for (const auto& option : CommonOptions()) {
        const std::string action = TakesFile(option.name) ? "_files" : " ";
        common += "    '--" + std::string(option.name) + "=[" + ZshDescription(option.help) +
                  "]:" + ZshDescription(option.placeholder) + ":" + action + "'\n";
    }
    for (const auto& sw : kSwitches) {
        common += "    '--" + std::string(sw.name) + "[" + ZshDescription(sw.meaning) + "]'\n";
    }
    std::string operations, params_by_operation, names;
    for (const auto& operation : TradeOperations()) {
        const std::string name(operation.name);
        names += (names.empty() ? "" : "|") + CaseLabel(operation);
        operations += "    '" + name + ":" + ZshDescription(operation.summary) + "'\n";
        if (const std::string_view alias = AliasOf(operation); !alias.empty()) {
            operations += "    '" + std::string(alias) + ":" + ZshDescription(operation.summary) + "'\n";
        }
        params_by_operation += "        (" + CaseLabel(operation) + ") options+=(\n";
        for (const auto& param : operation.params) {
            if (!param.IsArgument()) {
                continue;
            }
            params_by_operation += "            '--" + std::string(param.name) + "=[" + ZshDescription(param.meaning) +
                                   "]:" + std::string(param.name) + ": '\n";
        }
        if (operation.name == "precreate") {
            params_by_operation +=
                "            '--" + std::string(kQrSwitch.name) + "[" + ZshDescription(kQrSwitch.meaning) + "]'\n";
        }
        params_by_operation += "        ) ;;\n";
    }
    params_by_operation += "        (batch) options+=(\n";
    for (const auto& option : kBatchOptions) {
        params_by_operation += "            '--" + std::string(option.name) + (option.name == "no-journal" ? "" : "=") +
                               "[" + ZshDescription(option.meaning) + "]" +
                               (option.name == "no-journal" ? "" : ":" + std::string(option.name) + ": ") + "'\n";
    }
    params_by_operation += "        ) ;;\n";
    names += "|batch";
    params_by_operation += std::string("        (") + kCheckCommand + ") options+=(\n            '--" +
                           kAppPublicKeyOption + "=[" +
                           ZshDescription("the application's public key, to check that it pairs with the private key") +
                           "]:KEY:_files'\n        ) ;;\n";
    names += std::string("|") + kCheckCommand;
    for (const auto& tool : kToolCommands) {
        operations += "    '" + std::string(tool.name) + ":" + ZshDescription(tool.meaning) + "'\n";
    }
    return "#compdef f2fpay\n"
           "# zsh completion for f2fpay, generated from its tables of operations and options.\n"
           "_f2fpay() {\n"
           "    local -a operations options\n"
           "    local operation word\n"
           "    operations=(\n" +
           operations +
           "    )\n"
           "    options=(\n" +
           common +
           "    )\n"
           "    for word in ${words[2,CURRENT-1]}; do\n"
           "        case $word in\n"
           "            (" +
           names +
           ") operation=$word; break ;;\n"
           "        esac\n"
           "    done\n"
           "    case $operation in\n" +
           params_by_operation +
           "    esac\n"
           "    local state\n"
           "    _arguments -S $options '1: :->operation' '*: :->none' && return\n"
           "    [[ $state == operation && -z $operation ]] && _describe -t operations 'f2fpay operation' operations\n"
           "}\n"
           "_f2fpay \"$@\"\n";
}

} // namespace f2fpay::cli
