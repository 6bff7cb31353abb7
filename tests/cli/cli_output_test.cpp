// How the answer prints: exact compact JSON when piped or with --json, indented with the sign
// shortened on a terminal or with --pretty, colour only where it was asked for or allowed.
#include <gtest/gtest.h>

#include "AnswerOutput.h"
#include "CliTestKit.h"

namespace f2fpay::testing {
namespace {

using cli::ChooseStyle;
using cli::FormatAnswer;
using cli::TOutputStyle;

const std::string kLongSign(344, 'S');
const std::string kAnswer =
    R"({"alipay_trade_query_response":{"code":"10000","msg":"Success","trade_status":"TRADE_SUCCESS","fund_bill_list":[{"amount":"1.00"}],"extra":{},"list":[]},"sign":")" +
    kLongSign.substr(0, 10) + "abc" + kLongSign.substr(13) + R"("})";

TEST(AnswerOutput, PrettyFormKeepsOrderAndShortensTheSign) {
    EXPECT_EQ(FormatAnswer(kAnswer, {.pretty = false}), kAnswer);
    const std::string expected = "{\n"
                                 "  \"alipay_trade_query_response\": {\n"
                                 "    \"code\": \"10000\",\n"
                                 "    \"msg\": \"Success\",\n"
                                 "    \"trade_status\": \"TRADE_SUCCESS\",\n"
                                 "    \"fund_bill_list\": [\n"
                                 "      {\n"
                                 "        \"amount\": \"1.00\"\n"
                                 "      }\n"
                                 "    ],\n"
                                 "    \"extra\": {},\n"
                                 "    \"list\": []\n"
                                 "  },\n"
                                 "  \"sign\": \"SSSSSSSSSSab…SSSSSSSSSSSS\" (344 characters)\n"
                                 "}";
    EXPECT_EQ(FormatAnswer(kAnswer, {.pretty = true}), expected);
    // Texts that are not JSON, and a short sign, are left as they are.
    for (const std::string text : {"<html><body>502</body></html>", "", "{\"a\":\"unterminated}"}) {
        EXPECT_EQ(FormatAnswer(text, {.pretty = true}), text);
    }
    EXPECT_EQ(FormatAnswer(R"({"sign":"short"})", {.pretty = true}), "{\n  \"sign\": \"short\"\n}");
    // Escapes stay as received; a nested "sign" member is not the answer's signature.
    EXPECT_EQ(FormatAnswer(R"({"a":{"sign":")" + kLongSign + R"(","q":"\"x\\/"}})", {.pretty = true}),
              "{\n  \"a\": {\n    \"sign\": \"" + kLongSign + "\",\n    \"q\": \"\\\"x\\\\/\"\n  }\n}");
}

TEST(AnswerOutput, ColourMarksTheCodeAndTheStatus) {
    const std::string green = "\x1b[32m", red = "\x1b[31m", yellow = "\x1b[33m";
    struct Case {
        std::string member, value, colour;
    };
    const std::vector<Case> cases = {
        {"code", "10000", green},
        {"code", "40004", red},
        {"sub_code", "ACQ.X", red},
        {"trade_status", "TRADE_SUCCESS", green},
        {"trade_status", "WAIT_BUYER_PAY", yellow},
        {"trade_status", "TRADE_CLOSED", red},
        {"refund_status", "REFUND_SUCCESS", green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member + "=" + c.value);
        const std::string answer = "{\"" + c.member + "\":\"" + c.value + "\"}";
        const std::string coloured = FormatAnswer(answer, {.pretty = true, .color = true});
        EXPECT_NE(coloured.find(c.colour + "\"" + c.value + "\"\x1b[0m"), std::string::npos) << coloured;
        EXPECT_EQ(FormatAnswer(answer, {.pretty = true}).find('\x1b'), std::string::npos);
    }
}

TEST(AnswerOutput, StyleFollowsSwitchesTerminalAndNoColor) {
    struct Case {
        bool json, pretty;
        std::string color;
        bool terminal, no_color;
        bool want_pretty, want_color;
    };
    const std::vector<Case> cases = {
        {false, false, "auto", false, false, false, false}, // piped: exact
        {false, false, "auto", true, false, true, true},    // terminal: pretty, coloured
        {false, false, "auto", true, true, true, false},    // NO_COLOR
        {false, false, "never", true, false, true, false},
        {true, false, "always", true, false, false, false}, // --json wins
        {true, true, "auto", true, false, false, false},
        {false, true, "auto", false, false, true, false}, // --pretty when piped
        {false, true, "always", false, true, true, true}, // always beats NO_COLOR
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        const TOutputStyle style = ChooseStyle(c.json, c.pretty, c.color, c.terminal, c.no_color);
        EXPECT_EQ(style.pretty, c.want_pretty);
        EXPECT_EQ(style.color, c.want_color);
    }
}

TEST_F(CliTest, TheAnswerIsPrettyOnATerminalAndExactOtherwise) {
    const std::string answer = SignedAnswer("alipay_trade_query_response", R"({"code":"10000","msg":"Success"})");
    transport->answer = answer;
    const std::vector<std::string> query = {"query", "--trade_no", "T"};
    EXPECT_EQ(Run(query).out, answer + "\n");
    out_is_terminal = true;
    const CliRun terminal = Run(query);
    EXPECT_EQ(terminal.status, 0);
    EXPECT_TRUE(terminal.out.starts_with("{\n  \x1b[36m\"alipay_trade_query_response\"\x1b[0m: {\n")) << terminal.out;
    EXPECT_NE(terminal.out.find("\x1b[32m\"10000\""), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("…"), std::string::npos);
    EXPECT_NE(terminal.out.find(" (344 characters)"), std::string::npos);

    auto with = [&](std::initializer_list<std::string> extra) {
        std::vector<std::string> args = query;
        args.insert(args.end(), extra);
        return Run(args);
    };
    EXPECT_EQ(with({"--json"}).out, answer + "\n");
    env["NO_COLOR"] = "1";
    EXPECT_EQ(Run(query).out.find('\x1b'), std::string::npos);
    EXPECT_NE(with({"--color=always"}).out.find('\x1b'), std::string::npos);
    out_is_terminal = false;
    EXPECT_EQ(with({"--pretty", "--color", "never"}).out, FormatAnswer(answer, {.pretty = true}) + "\n");
    EXPECT_EQ(with({"--color", "blue"}).status, 2);
}

// Texts from the network reach a terminal with their control characters escaped; piped, the
// answer and the message stay byte for byte.
TEST_F(CliTest, ControlCharactersFromTheNetworkAreEscapedOnATerminal) {
    const std::vector<std::string> query = {"query", "--trade_no", "T"};
    // A title sequence, a bell, a carriage return, a line erase and a C1 CSI in sub_msg.
    const std::string raw = "\x1b]0;owned\x07\r\x1b[2Kpaid\xc2\x9b";
    const std::string answer =
        SignedAnswer("alipay_trade_query_response",
                     R"({"code":"40004","sub_code":"ACQ.X","sub_msg":"\u001b]0;owned\u0007\r\u001b[2Kpaid\u009b"})");
    transport->answer = answer;
    const CliRun piped = Run(query);
    EXPECT_EQ(piped.out, answer + "\n");
    const std::string hint = "f2fpay: the gateway refused the request: code 40004, sub_code ACQ.X\n";
    EXPECT_EQ(piped.err, "f2fpay: " + raw + "(ACQ.X)\n" + hint);
    err_is_terminal = true;
    EXPECT_EQ(Run(query).err, "f2fpay: \\x1b]0;owned\\x07\\x0d\\x1b[2Kpaid\\u009b(ACQ.X)\n" + hint);

    // An answer that is not JSON, with raw controls: never on standard output; under --verbose on
    // standard error, marked, escaped on a terminal and piped as received.
    const std::string page = "<html>\x1b[31mdown\r\x07</html>";
    transport->answer = page;
    const std::vector<std::string> verbose = {"--verbose", "query", "--trade_no", "T"};
    err_is_terminal = false;
    const CliRun page_piped = Run(verbose);
    EXPECT_EQ(page_piped.out, "");
    EXPECT_NE(page_piped.err.find("unverified answer (not the gateway's word): " + page + "\n"), std::string::npos);
    err_is_terminal = true;
    out_is_terminal = true;
    const CliRun page_shown = Run(verbose);
    EXPECT_EQ(page_shown.out, "");
    EXPECT_NE(page_shown.err.find("unverified answer (not the gateway's word): <html>\\x1b[31mdown\\x0d\\x07</html>\n"),
              std::string::npos)
        << page_shown.err;
}

TEST(FormatAnswerTest, AnswerNestedTooDeepIsNotIndented) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(FormatAnswer(deep, {.pretty = true}), deep);
    const std::string nested = "[[1]]";
    EXPECT_EQ(FormatAnswer(nested, {.pretty = true}), "[\n  [\n    1\n  ]\n]");
}

} // namespace
} // namespace f2fpay::testing
