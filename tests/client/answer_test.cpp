// Reading and verifying answers: every way an exchange ends, what PayResult holds after it,
// and the accepted forms of a signed answer node.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AliPay.h"
#include "AnswerReader.h"
#include "Charset.h"
#include "FakeTransport.h"
#include "Keys.h"
#include "SignatureCodec.h"
#include "TestPki.h"

namespace f2fpay {
namespace {

using testing::FakeTransport;
using testing::TestKeys;

constexpr const char* kTimestamp = "2024-01-31 23:59:59";
constexpr const char* kQueryNode = "alipay_trade_query_response";
constexpr const char* kPrecreateNode = "alipay_trade_precreate_response";

// Signs bytes with the gateway's private key, as the gateway signs its answers.
std::string GatewaySign(const std::string& bytes, TDigest digest = TDigest::Sha256) {
    static const TPKey key = LoadKey(TKeyKind::Private, TestKeys().gateway.private_file);
    return Base64Encode(RsaSign(key.get(), digest, bytes));
}

// {"<node>":<node_text>,"sign":"<sign>"}
std::string Answer(const std::string& node, const std::string& node_text, const std::string& sign) {
    return "{\"" + node + "\":" + node_text + ",\"sign\":\"" + sign + "\"}";
}

// The node text signed over its own bytes.
std::string SignedAnswer(const std::string& node, const std::string& node_text) {
    return Answer(node, node_text, GatewaySign(node_text));
}

class AnswerTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();

    std::unique_ptr<TAliPay> MakeClient(const std::string& charset = "utf-8",
                                        const std::string& public_key = TestKeys().gateway.public_file) {
        return std::make_unique<TAliPay>("2021000000000001", TestKeys().app.private_file, public_key, charset, "RSA2",
                                         "1.0", TClientSettings{}, transport);
    }

    // Runs a query with this answer; returns the message of its exception, or "true"/"false".
    std::string Query(TAliPay& client, const std::string& answer) {
        transport->answer = answer;
        try {
            return client.query(kTimestamp, "A1", "") ? "true" : "false";
        } catch (const EAliPayError& e) {
            return e.what();
        }
    }
};

struct EndingCase {
    const char* name;
    std::string answer;
    std::string outcome; // the exception's message, or "true"/"false"
};

TEST_F(AnswerTest, EveryEndingOfTheExchange) {
    const std::string ok_node = R"({"code":"10000","msg":"Success","trade_status":"TRADE_SUCCESS"})";
    const std::string failed_node = R"({"code":"40004","msg":"Business Failed","sub_code":"ACQ.TRADE_NOT_EXIST",)"
                                    R"("sub_msg":"交易不存在"})";
    const std::vector<EndingCase> cases = {
        {"signed success", SignedAnswer(kQueryNode, ok_node), "true"},
        // A success counts only with a signature that verifies.
        {"unsigned success", "{\"" + std::string(kQueryNode) + "\":" + ok_node + "}", "验证签名失败！"},
        {"success with an empty sign", Answer(kQueryNode, ok_node, ""), "验证签名失败！"},
        {"success with a null sign", "{\"" + std::string(kQueryNode) + "\":" + ok_node + ",\"sign\":null}",
         "验证签名失败！"},
        {"unsigned success, code a number", "{\"" + std::string(kQueryNode) + "\":{\"code\":10000}}", "验证签名失败！"},
        {"signed success, code a number", SignedAnswer(kQueryNode, R"({"code":10000})"), "true"},
        {"unsigned failure", "{\"" + std::string(kQueryNode) + "\":" + failed_node + "}",
         "交易不存在(ACQ.TRADE_NOT_EXIST)"},
        {"code with a space", "{\"" + std::string(kQueryNode) + "\":{\"code\":\"10000 \"}}", "(10000)"},
        {"signed failure", SignedAnswer(kQueryNode, failed_node), "交易不存在(ACQ.TRADE_NOT_EXIST)"},
        {"verified before the code is read", Answer(kQueryNode, failed_node, GatewaySign(ok_node)), "验证签名失败！"},
        {"bad signature", Answer(kQueryNode, ok_node, GatewaySign(ok_node + " ")), "验证签名失败！"},
        {"signed with SHA-1 for RSA2", Answer(kQueryNode, ok_node, GatewaySign(ok_node, TDigest::Sha1)),
         "验证签名失败！"},
        {"another node", SignedAnswer("alipay_trade_cancel_response", ok_node), "验证签名失败！"},
        {"no node, no sign", R"({"other":1})", "()"},
        {"no node, signed null", R"({"sign":")" + GatewaySign("null") + R"("})", "()"},
        {"node is not an object", "{\"" + std::string(kQueryNode) + "\":\"10000\"}", "()"},
        {"answer is an array", R"([{"code":"10000"}])", "()"},
        {"blank", " \r\n\t ", "false"},
        {"empty", "", "false"},
        {"control characters only", std::string("\x01\x1f \0", 4), "false"},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = MakeClient();
        EXPECT_EQ(Query(*client, c.answer), c.outcome);
        EXPECT_EQ(client->PayResult().response, c.answer);
    }
}

TEST_F(AnswerTest, AnswerThatIsNotJsonFailsWithTheReadersMessage) {
    auto client = MakeClient();
    const std::string page = "<html><body>502 Bad Gateway</body></html>";
    const std::string outcome = Query(*client, page);
    // Our words first, the JSON reader's after.
    EXPECT_TRUE(outcome.starts_with("the answer is not valid JSON (the JSON reader: [json.exception.parse_error.101]"))
        << outcome;
    EXPECT_EQ(client->PayResult().response, page);
}

// Nesting is counted while parsing: 64 levels are read and verified, one more is not JSON.
TEST_F(AnswerTest, NestingDepthLimit) {
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The answer's object and the node are two of the levels.
    const std::string deepest = R"({"code":"10000","x":)" + nested(kMaxJsonDepth - 2) + "}";
    auto client = MakeClient();
    EXPECT_EQ(Query(*client, SignedAnswer(kQueryNode, deepest)), "true");
    const std::string too_deep = R"({"code":"10000","x":)" + nested(kMaxJsonDepth - 1) + "}";
    const std::string refused = "the answer is not valid JSON (the JSON reader: [json.exception.parse_error.101] "
                                "parse error: nested deeper than 64 levels)";
    EXPECT_EQ(Query(*client, SignedAnswer(kQueryNode, too_deep)), refused);
    EXPECT_EQ(Query(*client, nested(1000000)), refused);
}

TEST_F(AnswerTest, NothingIsSentWithoutAPublicKeyToVerifyTheAnswer) {
    auto client = MakeClient("utf-8", "");
    const std::string node = R"({"code":"10000"})";
    for (const std::string& answer :
         {SignedAnswer(kQueryNode, node), "{\"" + std::string(kQueryNode) + R"(":{"code":"40002","sub_msg":"m"}})"}) {
        EXPECT_EQ(Query(*client, answer), "获取公钥失败");
    }
    EXPECT_TRUE(transport->calls.empty());
    EXPECT_FALSE(client->PayResult().request.empty()); // signed, then held back
}

TEST_F(AnswerTest, PayResultAfterEachEndingStep) {
    auto client = MakeClient();
    const std::string first = SignedAnswer(kQueryNode, R"({"code":"10000"})");
    ASSERT_EQ(Query(*client, first), "true");
    const TPayResult before = client->PayResult();
    ASSERT_FALSE(before.sign.empty());

    // A failed argument check: nothing changes.
    EXPECT_THROW(client->query("", "A1", ""), EAliPayError);
    EXPECT_EQ(client->PayResult().sign, before.sign);
    EXPECT_EQ(client->PayResult().request, before.request);
    EXPECT_EQ(client->PayResult().response, before.response);

    // A failed post: this call's sign and request, the earlier response.
    transport->failure = "Couldn't connect to server";
    try {
        client->query(kTimestamp, "B2", "");
        ADD_FAILURE() << "no exception";
    } catch (const EAliPayError& e) {
        EXPECT_STREQ(e.what(), "Couldn't connect to server");
    }
    EXPECT_NE(client->PayResult().sign, before.sign);
    EXPECT_NE(client->PayResult().request.find(R"({"out_trade_no":"B2"})"), std::string::npos);
    EXPECT_EQ(client->PayResult().response, before.response);
    transport->failure.clear();

    // A gateway failure code: everything of this call, the answer included.
    const std::string failed = R"({")" + std::string(kQueryNode) + R"(":{"code":"20000","sub_msg":"m"}})";
    EXPECT_EQ(Query(*client, failed), "m()");
    EXPECT_EQ(client->PayResult().response, failed);
    EXPECT_NE(client->PayResult().request.find(R"({"out_trade_no":"A1"})"), std::string::npos);

    // Signing fails (a key too short for the digest): nothing is sent.
    const testing::TempDir dir;
    TAliPay too_short("2021000000000001", testing::MakeTooShortRsaKey(dir), TestKeys().gateway.public_file, "utf-8",
                      "RSA", "1.0", {}, transport);
    const std::size_t calls = transport->calls.size();
    EXPECT_EQ(Query(too_short, first), "获取签名失败！");
    EXPECT_EQ(transport->calls.size(), calls);
    EXPECT_EQ(too_short.PayResult().sign, "");
    EXPECT_EQ(too_short.PayResult().request, "");

    // A client without a private key touches nothing.
    TAliPay keyless("app", "", TestKeys().gateway.public_file, "utf-8", "RSA2", "1.0", {}, transport);
    EXPECT_EQ(Query(keyless, first), "获取私钥失败");
    EXPECT_EQ(keyless.PayResult().sign, "");
    EXPECT_EQ(keyless.PayResult().request, "");
    EXPECT_EQ(keyless.PayResult().response, "");
}

struct VerifyCase {
    const char* name;
    std::string node_text;   // the node as sent
    std::string signed_text; // what the gateway signed
    std::string outcome;
};

// The real gateway signs the node as it sends it; a re-encoded node is accepted as well.
TEST_F(AnswerTest, AcceptsTheNodeAsSentOrReEncoded) {
    const std::vector<VerifyCase> cases = {
        {"escaped slash, signed as sent", R"({"code":"10000","url":"https:\/\/a\/b"})",
         R"({"code":"10000","url":"https:\/\/a\/b"})", "true"},
        {"escaped slash, signed re-encoded", R"({"code":"10000","url":"https:\/\/a\/b"})",
         R"({"code":"10000","url":"https://a/b"})", "true"},
        {"unicode escape, signed as sent", R"({"code":"10000","msg":"\u6210\u529f"})",
         R"({"code":"10000","msg":"\u6210\u529f"})", "true"},
        {"unicode escape, signed re-encoded", R"({"code":"10000","msg":"\u6210\u529f"})",
         R"({"code":"10000","msg":"成功"})", "true"},
        {"number 1.50, signed as sent", R"({"code":"10000","amount":1.50})", R"({"code":"10000","amount":1.50})",
         "true"},
        {"white space, signed as sent", "{ \"code\" : \"10000\" }", "{ \"code\" : \"10000\" }", "true"},
        {"white space, signed compact", "{ \"code\" : \"10000\" }", R"({"code":"10000"})", "true"},
        {"controls, signed re-encoded", R"({"code":"10000","s":"\u0007\u000b\u001e\u001f\n"})",
         "{\"code\":\"10000\",\"s\":\"\\a\\v\\u001e\x1f\\n\"}", "true"},
        {"neither form", R"({"code":"10000","url":"https:\/\/a"})", R"({"code":"10000","url":"https:\\/\\/a"})",
         "验证签名失败！"},
        {"member order matters", R"({"code":"10000","msg":"ok"})", R"({"msg":"ok","code":"10000"})", "验证签名失败！"},
    };
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = MakeClient();
        EXPECT_EQ(Query(*client, Answer(kQueryNode, c.node_text, GatewaySign(c.signed_text))), c.outcome);
    }
}

TEST_F(AnswerTest, PrecreateVerifiesTheReEncodedNodeWithEscapedSlashes) {
    const TPrecreateArgs args{.timestamp = kTimestamp, .out_trade_no = "P1", .total_amount = "1", .subject = "s"};
    const std::string plain = R"({"code":"10000","qr_code":"https://qr.example/abc"})";
    const std::string escaped = R"({"code":"10000","qr_code":"https:\/\/qr.example\/abc"})";
    struct Case {
        const char* name;
        std::string node_text;
        std::string signed_text;
        bool verifies;
    };
    const std::vector<Case> cases = {
        {"sent plain, signed escaped", plain, escaped, true},
        {"sent escaped, signed as sent", escaped, escaped, true},
        {"sent plain, signed plain", plain, plain, true}, // the bytes as sent
        {"sent escaped, signed plain", escaped, plain, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = MakeClient();
        transport->answer = Answer(kPrecreateNode, c.node_text, GatewaySign(c.signed_text));
        if (c.verifies) {
            EXPECT_TRUE(client->precreate(args));
        } else {
            EXPECT_THROW(client->precreate(args), EAliPayError);
        }
    }
    // The same escaped signature over a plain node fails for any other operation.
    auto client = MakeClient();
    EXPECT_EQ(Query(*client, Answer(kQueryNode, plain, GatewaySign(escaped))), "验证签名失败！");
}

TEST_F(AnswerTest, ANodeNamedTwiceNeverVerifies) {
    const std::string good = R"({"code":"10000"})";
    const std::string sign = GatewaySign(good);
    const std::vector<std::string> answers = {
        "{\"" + std::string(kQueryNode) + "\":" + good + ",\"" + kQueryNode + "\":{\"code\":\"40004\"},\"sign\":\"" +
            sign + "\"}",
        "{\"" + std::string(kQueryNode) + "\":{\"code\":\"40004\"},\"" + kQueryNode + "\":" + good + ",\"sign\":\"" +
            sign + "\"}",
        // The second name spelled with an escape is the same name.
        "{\"" + std::string(kQueryNode) + "\":" + good + ",\"alipay_trade_query_respons\\u0065\":" + good +
            ",\"sign\":\"" + sign + "\"}",
    };
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        auto client = MakeClient();
        EXPECT_EQ(Query(*client, answer), "验证签名失败！");
    }
}

TEST_F(AnswerTest, SignatureTextLimits) {
    const std::string node = R"({"code":"10000"})";
    const std::string sign = GatewaySign(node);
    auto client = MakeClient();
    // Line breaks and spaces inside the signature text are skipped.
    const std::string broken = sign.substr(0, 76) + "\\r\\n" + sign.substr(76, 100) + " " + sign.substr(176);
    EXPECT_EQ(Query(*client, Answer(kQueryNode, node, broken)), "true");
    // The same valid signature padded past 32767 characters is refused unread.
    EXPECT_EQ(Query(*client, Answer(kQueryNode, node, sign + std::string(32767 - sign.size(), ' '))), "true");
    EXPECT_EQ(Query(*client, Answer(kQueryNode, node, sign + std::string(32768 - sign.size(), ' '))), "验证签名失败！");
}

TEST_F(AnswerTest, GbkClientReadsGbkAndUtf8Answers) {
    const std::string node_utf8 = R"({"code":"40004","sub_code":"ACQ.TRADE_NOT_EXIST","sub_msg":"交易不存在"})";
    const std::string node_gbk = Utf8ToGbk(node_utf8);
    const std::string sign = GatewaySign(node_gbk);
    struct Case {
        const char* name;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"GBK body signed as sent", Answer(kQueryNode, node_gbk, sign)},
        {"UTF-8 body signed over the GBK bytes", Answer(kQueryNode, node_utf8, sign)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = MakeClient("gbk");
        EXPECT_EQ(Query(*client, c.answer), "交易不存在(ACQ.TRADE_NOT_EXIST)");
        EXPECT_EQ(client->PayResult().response, Answer(kQueryNode, node_utf8, sign));
    }
    // A UTF-8 client reads a body that is not UTF-8 with "?" in place of what it cannot decode.
    auto client = MakeClient("utf-8");
    const std::string outcome = Query(*client, "{\"" + std::string(kQueryNode) + "\":" + node_gbk + "}");
    EXPECT_TRUE(outcome.ends_with("?(ACQ.TRADE_NOT_EXIST)")) << outcome;
    EXPECT_TRUE(IsValidUtf8(client->PayResult().response));
}

TEST(VerificationTextTest, WritesTheNodeCompactly) {
    struct Case {
        const char* name;
        std::string json;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"members in received order", R"({ "b" : 1 , "a" : [ 1 , 2 ] })", R"({"b":1,"a":[1,2]})"},
        {"empty containers", R"({"o":{},"a":[]})", R"({"o":{},"a":[]})"},
        {"literals", R"({"t":true,"f":false,"n":null})", R"({"t":true,"f":false,"n":null})"},
        {"numbers", R"({"i":-12,"u":18446744073709551615,"d":1.50})", R"({"i":-12,"u":18446744073709551615,"d":1.5})"},
        {"slash, non-ASCII and escapes resolved", R"({"s":"a\/b \u4e2d\u6587 中"})", R"({"s":"a/b 中文 中"})"},
        {"short escapes", R"({"s":"\u0007\b\t\n\u000b\f\r\"\\"})", R"({"s":"\a\b\t\n\v\f\r\"\\"})"},
        {"other controls lower-case", R"({"s":"\u0000\u0001\u001b\u001e"})", R"({"s":"\u0000\u0001\u001b\u001e"})"},
        {"U+001F and DEL raw", R"({"s":"\u001f\u007f"})", "{\"s\":\"\x1f\x7f\"}"},
        {"nested", R"({"a":[{"b":{"c":"d"}}]})", R"({"a":[{"b":{"c":"d"}}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerificationText(TJson::parse(c.json)), c.text);
    }
    EXPECT_EQ(VerificationText(TJson()), "null");
}

TEST(MemberAsTextTest, ReadsEveryKindAsText) {
    const TJson object = TJson::parse(R"({"s":"a\/b","n":12,"d":0.5,"t":true,"z":null,"o":{"k":"中"},"a":[1,"x"]})");
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"s", "a/b"},           {"n", "12"},         {"d", "0.5"},    {"t", "true"}, {"z", ""},
        {"o", R"({"k":"中"})"}, {"a", R"([1,"x"])"}, {"missing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemberAsText(object, c.name), c.text);
    }
    EXPECT_EQ(MemberAsText(TJson(), "s"), "");
    EXPECT_EQ(MemberAsText(TJson::parse("[1]"), "s"), "");
}

TEST(RawTopLevelMembersTest, FindsEachValueAsReceived) {
    struct Case {
        const char* name;
        std::string json;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {"object value", R"({"n":{"a":"}{\"","b":[1,{"c":2}]},"sign":"x"})", {R"({"a":"}{\"","b":[1,{"c":2}]})"}},
        {"white space kept inside", " {\r\n \"n\" : { \"a\" : 1 } \n} ", {"{ \"a\" : 1 }"}},
        {"string and number values", R"({"n":"v","m":1,"n":-1.5e3})", {R"("v")", "-1.5e3"}},
        {"nested name is not top-level", R"({"x":{"n":1}})", {}},
        {"name in a string is not a member", R"({"x":"\"n\":1"})", {}},
        {"escaped name", R"({"\u006e":true})", {"true"}},
        {"not an object", R"(["n",1])", {}},
        {"broken", R"({"n":{"a":1})", {}},
        {"empty object", "{}", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = RawTopLevelMembers(c.json, "n");
        EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()), c.found);
    }
    // In GBK the second byte of a character may be 0x5C, the reverse solidus.
    const std::string gbk = "{\"n\":{\"a\":\"\x81\\\"},\"m\":1}";
    const auto found = RawTopLevelMembers(gbk, "n", "gbk");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], "{\"a\":\"\x81\\\"}");
}

} // namespace
} // namespace f2fpay
