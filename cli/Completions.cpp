#include "Completions.h"

#include <set>
#include <string_view>
#include <vector>

#include "Commands.h"

namespace f2fpay::cli {
namespace {

std::string Joined(const std::vector<std::string>& words, std::string_view separator) {
    std::string joined;
    for (const auto& word : words) {
        joined += (joined.empty() ? "" : std::string(separator)) + word;
    }
    return joined;
}

// "name" or "name|alias", as a shell case pattern.
std::string CaseLabel(const TCommandEntry& command) {
    std::vector<std::string> names{std::string(command.name)};
    names.insert(names.end(), command.aliases.begin(), command.aliases.end());
    return Joined(names, "|");
}

// The options of a command line that names no command yet: the common ones, the operations'
// switches and --help.
std::vector<const TOptionEntry*> LeadingOptions() {
    std::vector<const TOptionEntry*> options;
    for (const auto& option : CommonOptions()) {
        options.push_back(&option);
    }
    for (const auto& option : OperationSwitches()) {
        options.push_back(&option);
    }
    return options;
}

std::vector<std::string> OptionWords(const std::vector<const TOptionEntry*>& options) {
    std::vector<std::string> words;
    for (const TOptionEntry* option : options) {
        words.push_back("--" + std::string(option->name));
    }
    words.emplace_back("--help");
    return words;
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

std::string ZshOption(const TOptionEntry& option) {
    const std::string name = "--" + std::string(option.name);
    const std::string meaning = "[" + ZshDescription(option.meaning) + "]";
    if (option.value == TValue::None) {
        return "'" + name + meaning + "'";
    }
    const std::string action = option.complete == kCompleteFile ? "_files"
                               : option.complete.empty()        ? " "
                                                                : "(" + std::string(option.complete) + ")";
    const std::string placeholder = ZshDescription(option.placeholder);
    return option.value == TValue::Optional ? "'" + name + "=-" + meaning + "::" + placeholder + ":" + action + "'"
                                            : "'" + name + "=" + meaning + ":" + placeholder + ":" + action + "'";
}

std::string ZshOptions(const std::vector<const TOptionEntry*>& options, const std::string& indent) {
    std::string lines;
    for (const TOptionEntry* option : options) {
        lines += indent + ZshOption(*option) + "\n";
    }
    return lines + indent + "'--help[show the help]'\n";
}

} // namespace

std::string BashCompletion() {
    // What follows an option that takes a value: a file name, one of its words, or nothing.
    std::set<std::string> files, plain, seen;
    std::string choices;
    auto note = [&](const TOptionEntry& option) {
        const std::string name = "--" + std::string(option.name);
        if (option.value != TValue::Required || !seen.insert(name).second) {
            return;
        }
        if (option.complete == kCompleteFile) {
            files.insert(name);
        } else if (!option.complete.empty()) {
            choices += "        " + name + ") COMPREPLY=($(compgen -W \"" + std::string(option.complete) +
                       "\" -- \"$cur\")); return ;;\n";
        } else {
            plain.insert(name);
        }
    };
    std::string cases;
    for (const auto& command : Commands()) {
        const auto options = OptionsOf(command);
        for (const TOptionEntry* option : options) {
            note(*option);
        }
        std::vector<std::string> actions(command.actions.begin(), command.actions.end());
        cases += "        " + CaseLabel(command) + ") options=\"" + Joined(OptionWords(options), " ") + "\"";
        if (command.name == "help") {
            cases += "; actions=$commands";
        } else if (!actions.empty()) {
            cases += "; actions=\"" + Joined(actions, " ") + "\"";
        }
        cases += command.file_words ? "; files=1 ;;\n" : " ;;\n";
    }
    for (const TOptionEntry* option : LeadingOptions()) {
        note(*option);
    }
    return "# bash completion for f2fpay, generated from its table of commands.\n"
           "_f2fpay() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local commands=\"" +
           Joined(CommandWords(), " ") +
           "\"\n"
           "    COMPREPLY=()\n"
           "    case $prev in\n"
           "        " +
           Joined({files.begin(), files.end()}, "|") + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n" +
           choices + "        " + Joined({plain.begin(), plain.end()}, "|") +
           ") return ;;\n"
           "    esac\n"
           "    local command=\"\" i word\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        word=${COMP_WORDS[i]}\n"
           "        case \" $commands \" in *\" $word \"*) command=$word; break ;; esac\n"
           "    done\n"
           "    local options=\"" +
           Joined(OptionWords(LeadingOptions()), " ") +
           "\" actions=\"\" files=\"\"\n"
           "    case $command in\n" +
           cases +
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "    elif [[ -z $command ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
           "    elif [[ -n $actions && $prev == \"$command\" ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$actions\" -- \"$cur\"))\n"
           "    elif [[ -n $files ]]; then\n"
           "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "    fi\n"
           "}\n"
           "complete -F _f2fpay f2fpay\n";
}

std::string ZshCompletion() {
    std::string commands, cases, words;
    for (const auto& command : Commands()) {
        for (const std::string& word : [&] {
                 std::vector<std::string> names{std::string(command.name)};
                 names.insert(names.end(), command.aliases.begin(), command.aliases.end());
                 return names;
             }()) {
            commands += "        '" + word + ":" + ZshDescription(command.summary) + "'\n";
        }
        cases += "        (" + CaseLabel(command) + ")\n            options=(\n" +
                 ZshOptions(OptionsOf(command), "                ") + "            )\n";
        std::vector<std::string> actions(command.actions.begin(), command.actions.end());
        if (command.name == "help") {
            cases += "            rest='_describe -t commands \"f2fpay command\" commands'\n";
        } else if (!actions.empty()) {
            cases += "            rest='if (( ! ${words[(I)" + Joined(actions, "|") + "]} )); then compadd -- " +
                     Joined(actions, " ") + (command.file_words ? "; else _files" : "") + "; fi'\n";
        } else if (command.file_words) {
            cases += "            rest=_files\n";
        }
        cases += "            ;;\n";
    }
    for (const auto& word : CommandWords()) {
        words += (words.empty() ? "" : "|") + word;
    }
    return "#compdef f2fpay\n"
           "# zsh completion for f2fpay, generated from its table of commands.\n"
           "_f2fpay() {\n"
           "    local -a commands options\n"
           "    local command word rest\n"
           "    commands=(\n" +
           commands +
           "    )\n"
           "    for word in ${words[2,CURRENT-1]}; do\n"
           "        case $word in\n"
           "            (" +
           words +
           ") command=$word; break ;;\n"
           "        esac\n"
           "    done\n"
           "    case $command in\n"
           "        ('')\n            options=(\n" +
           ZshOptions(LeadingOptions(), "                ") + "            )\n            ;;\n" + cases +
           "    esac\n"
           "    local state\n"
           "    _arguments -S $options '1: :->command' '*: :->word' && return\n"
           "    case $state in\n"
           "        (command)\n"
           "            if [[ -z $command ]]; then\n"
           "                _describe -t commands 'f2fpay command' commands\n"
           "            elif [[ -n $rest ]]; then\n"
           "                eval $rest\n"
           "            fi\n"
           "            ;;\n"
           "        (word) [[ -n $rest ]] && eval $rest ;;\n"
           "    esac\n"
           "}\n"
           "_f2fpay \"$@\"\n";
}

} // namespace f2fpay::cli
