// The table of commands against what is written from it: every command (and alias) and every
// option it takes appears in its help, in both shell completions and in the manual page, as
// built. A command or option added to the table shows up in all of them, or this test fails.
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "CliTestKit.h"
#include "Commands.h"
#include "ManPage.h"
#include "ProcessRunner.h"
#include "TestPki.h"

namespace f2fpay::testing {
namespace {

using cli::Commands;
using cli::TCommandEntry;
using cli::TOptionEntry;

std::vector<std::string> WordsOf(const TCommandEntry& command) {
    std::vector<std::string> words{std::string(command.name)};
    words.insert(words.end(), command.aliases.begin(), command.aliases.end());
    return words;
}

std::vector<std::string> OptionNames(const TCommandEntry& command) {
    std::vector<std::string> names{"--help"};
    for (const TOptionEntry* option : cli::OptionsOf(command)) {
        names.push_back("--" + std::string(option->name));
    }
    return names;
}

// Whether text holds name as a whole word: not followed by more of a name.
bool HasName(const std::string& text, const std::string& name) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if (end == text.size() ||
            !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_' || text[end] == '-')) {
            return true;
        }
    }
    return false;
}

// The text from begin up to the first end after it; empty when begin is not there.
std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
    const std::size_t from = text.find(begin);
    if (from == std::string::npos) {
        return {};
    }
    const std::size_t to = text.find(end, from + begin.size());
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

TEST(CommandTable, NamesAndOptionsAreUnambiguous) {
    std::set<std::string> words;
    // Before the command word is read, an option's name alone says whether the next word is its value.
    std::map<std::string, bool> takes_value;
    for (const auto& command : Commands()) {
        SCOPED_TRACE(std::string(command.name));
        EXPECT_FALSE(command.summary.empty());
        EXPECT_FALSE(command.usage.empty());
        EXPECT_NE(command.handler, nullptr);
        for (const auto& word : WordsOf(command)) {
            EXPECT_TRUE(words.insert(word).second) << word << " names two commands";
        }
        for (const auto& option : command.options) {
            EXPECT_EQ(cli::FindCommonOption(option.name), nullptr) << option.name << " is a common option";
        }
        for (const TOptionEntry* option : cli::OptionsOf(command)) {
            const bool value = option->value == cli::TValue::Required;
            const auto [it, inserted] = takes_value.emplace(std::string(option->name), value);
            EXPECT_EQ(it->second, value) << "--" << option->name << " takes a value in one command, not in another";
        }
    }
}

TEST_F(CliTest, EveryCommandAndOptionIsInTheHelp) {
    env.clear(); // the help needs no settings
    const CliRun general = Run({"help"});
    ASSERT_EQ(general.status, 0);
    for (const auto& command : Commands()) {
        SCOPED_TRACE(std::string(command.name));
        const CliRun help = Run({"help", std::string(command.name)});
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_EQ(help.err, "");
        EXPECT_TRUE(help.out.starts_with("Usage: f2fpay ")) << help.out;
        for (const auto& word : WordsOf(command)) {
            EXPECT_TRUE(HasName(general.out, word)) << word;
            EXPECT_EQ(Run({word, "--help"}).out, help.out) << word;
        }
        for (const auto& option : OptionNames(command)) {
            EXPECT_TRUE(HasName(help.out, option)) << option;
        }
        for (const auto action : command.actions) {
            EXPECT_TRUE(HasName(help.out, std::string(command.name) + " " + std::string(action))) << action;
        }
    }
    EXPECT_TRUE(transport->calls.empty());
}

TEST(CommandTable, EveryCommandAndOptionIsInTheBashCompletion) {
    // One bash run completes, for every command, its first letters, its options and its actions.
    std::string script = ". '" F2FPAY_BASH_COMPLETION "'\ncomplete_line() { COMP_WORDS=(\"$@\"); "
                         "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _f2fpay; echo \"${COMPREPLY[*]}\"; }\n";
    std::vector<std::string> expected;
    for (const auto& command : Commands()) {
        for (const auto& word : WordsOf(command)) {
            script += "complete_line f2fpay '" + word.substr(0, 2) + "'\n";
            expected.push_back(word);
            script += "complete_line f2fpay '" + word + "' --\n";
            std::string options;
            for (const auto& option : OptionNames(command)) {
                options += " " + option;
            }
            expected.push_back(options.substr(1));
            if (!command.actions.empty()) {
                script += "complete_line f2fpay '" + word + "' ''\n";
                std::string actions;
                for (const auto action : command.actions) {
                    actions += " " + std::string(action);
                }
                expected.push_back(actions.substr(1));
            }
        }
    }
    const ProcessResult run = RunProcess("/bin/bash", {"-c", script}, {}, "");
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    for (const auto& wanted : expected) {
        std::string offered;
        ASSERT_TRUE(std::getline(lines, offered)) << "no completion for " << wanted;
        std::set<std::string> offers;
        std::istringstream offered_words(offered);
        for (std::string word; offered_words >> word;) {
            offers.insert(word);
        }
        std::istringstream words(wanted);
        for (std::string word; words >> word;) {
            EXPECT_TRUE(offers.contains(word)) << word << " not in: " << offered;
        }
    }
}

TEST(CommandTable, EveryCommandAndOptionIsInTheZshCompletion) {
    const std::string script = ReadFile(F2FPAY_ZSH_COMPLETION);
    const std::string commands = Between(script, "    commands=(\n", "\n    )\n");
    for (const auto& command : Commands()) {
        SCOPED_TRACE(std::string(command.name));
        std::string label;
        for (const auto& word : WordsOf(command)) {
            EXPECT_NE(commands.find("'" + word + ":"), std::string::npos) << word;
            label += (label.empty() ? "" : "|") + word;
        }
        const std::string options = Between(script, "        (" + label + ")\n", "            ;;\n");
        ASSERT_FALSE(options.empty());
        for (const auto& option : OptionNames(command)) {
            EXPECT_NE(options.find("'" + option), std::string::npos) << option;
        }
        for (const auto action : command.actions) {
            EXPECT_TRUE(HasName(options, std::string(action))) << action;
        }
    }
}

TEST(CommandTable, EveryCommandAndOptionIsInTheManualPage) {
    const std::string page = ReadFile(F2FPAY_MAN_PAGE);
    auto bold = [](const std::string& text) { return "\\fB" + cli::Roff(text) + "\\fR"; };
    const std::string synopsis = Between(page, ".SH SYNOPSIS\n", "\n.SH ");
    const std::string operations = Between(page, ".SH OPERATIONS\n", "\n.SH ");
    const std::string options = Between(page, ".SH OPTIONS\n", "\n.SH ");
    for (const auto& option : cli::CommonOptions()) {
        EXPECT_NE(options.find(bold("--" + std::string(option.name))), std::string::npos) << option.name;
    }
    for (const auto& command : Commands()) {
        SCOPED_TRACE(std::string(command.name));
        // An operation's entry lists its parameters and its own options; its switches are common.
        const std::string section = command.operation
                                        ? Between(operations, ".TP\n" + bold(std::string(command.name)), "\n.RE\n")
                                        : Between(page, ".SS " + cli::Roff(command.name) + "\n", "\n.S");
        ASSERT_FALSE(section.empty());
        for (const auto alias : command.aliases) {
            EXPECT_NE(section.find(bold(std::string(alias))), std::string::npos) << alias;
        }
        for (const auto& option : command.options) {
            const std::string name = bold("--" + std::string(option.name));
            EXPECT_TRUE(section.find(name) != std::string::npos || options.find(name) != std::string::npos)
                << option.name;
        }
        if (command.operation) {
            continue;
        }
        for (const auto& line : command.usage) {
            EXPECT_NE(synopsis.find(cli::Roff(line)), std::string::npos) << line;
        }
        if (command.common.size() == cli::CommonOptions().size()) {
            EXPECT_NE(section.find("It takes the common options (see OPTIONS)"), std::string::npos);
        } else {
            for (const auto common : command.common) {
                EXPECT_NE(section.find(bold("--" + std::string(common))), std::string::npos) << common;
            }
        }
    }
}

} // namespace
} // namespace f2fpay::testing
