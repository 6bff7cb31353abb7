// What a failure says besides its message: its kind, whether the request may have reached the
// gateway, and the details of each kind; and the answer node the client keeps of its last
// exchange.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AliPay.h"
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

// Signs node_text exactly as it is then placed in the answer, so spacing and member order inside
// the node count. Only the node is signed, not the braces or the name around it: for
// {"code":"10000"} the answer is {"alipay_trade_query_response":{"code":"10000"},"sign":"..."}.
// The static key is loaded on the first call only.
std::string SignedQueryAnswer(const std::string& node_text) {
    static const TPKey key = LoadKey(TKeyKind::Private, TestKeys().gateway.private_file);
    return std::string("{\"") + kQueryNode + "\":" + node_text + ",\"sign\":\"" +
           Base64Encode(RsaSign(key.get(), TDigest::Sha256, node_text)) + "\"}";
}

// Key files that must not load, made once.
struct BadKeys {
    // Must stay the first member: the initialisers of the two paths below use it, and members are
    // initialised in the order of declaration. It is also destroyed last.
    testing::TempDir dir;
    std::string encrypted_file = dir.File("encrypted.pem");
    std::string too_short_file = testing::MakeTooShortRsaKey(dir);
    // Until this command has run, encrypted_file is only a path with nothing behind it.
    BadKeys() {
        testing::RunCommand("openssl pkcs8 -topk8 -in " + TestKeys().app.private_file +
                            " -v2 aes-256-cbc -passout pass:secret -out " + encrypted_file);
    }
};
const BadKeys& Bad() {
    // Built on first use, so only a run that reaches these cases pays for making the keys; the
    // files then stay until the program ends.
    static const BadKeys keys;
    return keys;
}

class ErrorKindTest : public ::testing::Test {
public: // the cases below drive the fixture
    // Shared by the test and the client: a test sets the answer or failure here and later reads
    // the calls from the same object.
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();

    // Hands over whatever transport points to at that moment. A client made earlier keeps the old
    // object when a test replaces the member. The defaults form a working client, so a case names
    // only the argument it wants to spoil.
    std::unique_ptr<TAliPay> MakeClient(const std::string& private_key = TestKeys().app.private_file,
                                        const std::string& public_key = TestKeys().gateway.public_file,
                                        const std::string& app_id = "2021000000000001") {
        return std::make_unique<TAliPay>(app_id, private_key, public_key, "utf-8", "RSA2", "1.0", TClientSettings{},
                                         transport);
    }
    // The arguments are valid, so a failure comes from the client's keys or from the transport,
    // not from the argument check.
    bool Query(TAliPay& client) { return client.query(kTimestamp, "A1", ""); }
};

struct KindCase {
    const char* path;
    // Takes the fixture as a parameter, so the lambda uses the transport that the loop has just
    // put in place.
    std::function<void(ErrorKindTest&)> run; // must throw EAliPayError
    TErrorKind kind;
    bool may_have_reached;
    // An empty message is not compared, which the case of an answer that is not JSON relies on.
    std::string message;
    // Empty by default, and compared even then: a failure that has nothing to do with loading a
    // key must not carry a key detail.
    std::string key_detail{};
};

TEST_F(ErrorKindTest, EachFailurePathHasItsKind) {
    const std::string missing_file = "/nonexistent/keys/app.pem";
    const std::vector<KindCase> cases = {
        {"a common text is empty", [](ErrorKindTest& t) { t.MakeClient(TestKeys().app.private_file, "", ""); },
         TErrorKind::Argument, false, "app_id(应用ID)为空"},
        {"a required argument is empty",
         [](ErrorKindTest& t) { t.MakeClient()->Pay({.timestamp = kTimestamp, .out_trade_no = "O1"}); },
         TErrorKind::Argument, false, "auth_code(授权码)为空"},
        {"neither trade number", [](ErrorKindTest& t) { t.MakeClient()->query(kTimestamp, "", ""); },
         TErrorKind::Argument, false, "out_trade_no(商户订单号)或trade_no(支付宝交易号)都为空"},
        {"a public key given as the private key",
         [](ErrorKindTest& t) { t.Query(*t.MakeClient(TestKeys().gateway.public_file)); }, TErrorKind::Key, false,
         "获取私钥失败",
         "Private_Key: file " + TestKeys().gateway.public_file + ": a public key where a private key was expected"},
        {"a private key file that is not there",
         [missing_file](ErrorKindTest& t) { t.Query(*t.MakeClient(missing_file)); }, TErrorKind::Key, false,
         "获取私钥失败", "Private_Key: file " + missing_file + ": file not found"},
        {"an encrypted private key", [](ErrorKindTest& t) { t.Query(*t.MakeClient(Bad().encrypted_file)); },
         TErrorKind::Key, false, "获取私钥失败", "Private_Key: file " + Bad().encrypted_file + ": encrypted key"},
        {"a damaged Base64 private key", [](ErrorKindTest& t) { t.Query(*t.MakeClient("QUJD")); }, TErrorKind::Key,
         false, "获取私钥失败", "Private_Key: Base64 body: not a key (nor a file path)"},
        {"a broken key body is never repeated in the detail",
         [](ErrorKindTest& t) { t.Query(*t.MakeClient("MIIEvQ secret.body")); }, TErrorKind::Key, false, "获取私钥失败",
         "Private_Key: Base64 body: not a key (nor a file path)"},
        {"no public key to verify the answer with",
         [](ErrorKindTest& t) {
             // A good signed answer is ready, yet the case expects a Key failure that cannot have
             // reached the gateway, and the loop also checks that no call was made. The public key
             // therefore has to be found unusable before the request goes out, not when the answer
             // arrives.
             t.transport->answer = SignedQueryAnswer(R"({"code":"10000"})");
             t.Query(*t.MakeClient(TestKeys().app.private_file, ""));
         },
         TErrorKind::Key, false, "获取公钥失败", "Public_Key: empty"},
        {"a key too short to sign with", [](ErrorKindTest& t) { t.Query(*t.MakeClient(Bad().too_short_file)); },
         TErrorKind::Signing, false, "获取签名失败！"},
        {"a transport failure that does not say how far it got",
         [](ErrorKindTest& t) {
             // Leaves failure_kind alone. When it is not known how far the request got, the
             // outcome must count as one that may have reached the gateway.
             t.transport->failure = "lost";
             t.Query(*t.MakeClient());
         },
         TErrorKind::NoAnswer, true, "lost"},
        {"a transport failure before sending",
         [](ErrorKindTest& t) {
             t.transport->failure = "refused";
             // The one setting that differs from the case before; it turns
             // may_have_reached_gateway() to false.
             t.transport->failure_kind = TErrorKind::NotSent;
             t.Query(*t.MakeClient());
         },
         TErrorKind::NotSent, false, "refused"},
        {"an answer that is not JSON",
         [](ErrorKindTest& t) {
             t.transport->answer = "<html>502</html>";
             t.Query(*t.MakeClient());
         },
         TErrorKind::NotJson, true, ""},
        {"an answer whose signature does not verify",
         [](ErrorKindTest& t) {
             std::string answer = SignedQueryAnswer(R"({"code":"10000","trade_no":"T1"})");
             // Changed after signing and to a text of the same length, so the JSON stays readable
             // and only the signature is wrong. find stops at the first match, and the node stands
             // before the signature, so the node is what changes.
             answer.replace(answer.find("T1"), 2, "T2");
             t.transport->answer = answer;
             t.Query(*t.MakeClient());
         },
         TErrorKind::BadSignature, true, "验证签名失败！"},
        {"an unsigned success",
         [](ErrorKindTest& t) {
             // Well-formed and successful but without "sign"; it must end like a wrong signature,
             // not like a success.
             t.transport->answer = R"({"alipay_trade_query_response":{"code":"10000"}})";
             t.Query(*t.MakeClient());
         },
         TErrorKind::BadSignature, true, "验证签名失败！"},
        {"a gateway failure code",
         [](ErrorKindTest& t) {
             // The expected message is put together as sub_msg(sub_code); "Business Failed" and
             // 40004 do not show in it.
             t.transport->answer = SignedQueryAnswer(
                 R"({"code":"40004","msg":"Business Failed","sub_code":"ACQ.TRADE_NOT_EXIST","sub_msg":"交易不存在"})");
             t.Query(*t.MakeClient());
         },
         TErrorKind::GatewayCode, true, "交易不存在(ACQ.TRADE_NOT_EXIST)"},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh transport for each case, so that no answer, failure or recorded call is left
        // over from the one before. It has to come before run, which makes its client from this
        // member.
        transport = std::make_shared<FakeTransport>();
        try {
            c.run(*this);
            // Records the failure without throwing, so the loop goes on to the remaining cases.
            ADD_FAILURE() << "no failure";
        } catch (const EAliPayError& e) {
            // Compares names instead of enumerators, so a mismatch prints readable text. The
            // std::string makes it a comparison of contents.
            EXPECT_EQ(ErrorKindName(e.kind()), std::string(ErrorKindName(c.kind)));
            EXPECT_EQ(e.may_have_reached_gateway(), c.may_have_reached);
            if (!c.message.empty()) {
                EXPECT_EQ(e.what(), c.message);
            }
            EXPECT_EQ(e.key_detail(), c.key_detail);
            EXPECT_EQ(e.http_status(), 0);
            if (c.kind != TErrorKind::GatewayCode) {
                EXPECT_EQ(e.gateway_code().code, "");
            }
        }
        // A failure that certainly did not reach the gateway sent nothing.
        if (!c.may_have_reached && c.kind != TErrorKind::NotSent) {
            EXPECT_TRUE(transport->calls.empty());
        }
    }
}

TEST_F(ErrorKindTest, AGatewayFailureCarriesItsFourTexts) {
    transport->answer = SignedQueryAnswer(
        R"({"code":"40004","msg":"Business Failed","sub_code":"ACQ.TRADE_NOT_EXIST","sub_msg":"交易不存在"})");
    try {
        Query(*MakeClient());
        ADD_FAILURE() << "no failure";
    } catch (const EAliPayError& e) {
        // The message joins only the sub texts; code and msg can be read from gateway_code()
        // alone, each one unchanged.
        EXPECT_EQ(e.gateway_code().code, "40004");
        EXPECT_EQ(e.gateway_code().msg, "Business Failed");
        EXPECT_EQ(e.gateway_code().sub_code, "ACQ.TRADE_NOT_EXIST");
        EXPECT_EQ(e.gateway_code().sub_msg, "交易不存在");
    }
}

TEST_F(ErrorKindTest, AnHttpFailureOfTheTransportKeepsItsStatus) {
    // Fails as a transport does that got an HTTP status instead of an answer. Kind, status and
    // message must pass through the client unchanged.
    struct StatusTransport : ITransport {
        std::string Post(const std::string&, const std::string&, const std::string&) override {
            throw EAliPayError::Http("HTTP 503 Service Unavailable", 503);
        }
    };
    // Built by hand because MakeClient passes only the fixture's FakeTransport.
    TAliPay client("2021000000000001", TestKeys().app.private_file, TestKeys().gateway.public_file, "utf-8", "RSA2",
                   "1.0", {}, std::make_shared<StatusTransport>());
    try {
        Query(client);
        ADD_FAILURE() << "no failure";
    } catch (const EAliPayError& e) {
        EXPECT_EQ(e.kind(), TErrorKind::HttpStatus);
        EXPECT_EQ(e.http_status(), 503);
        EXPECT_TRUE(e.may_have_reached_gateway());
        EXPECT_STREQ(e.what(), "HTTP 503 Service Unavailable");
    }
}

// The node kept after each way an exchange ends: it follows PayResult().response, and holds a
// node only when that answer was read and accepted.
TEST_F(ErrorKindTest, LastAnswerIsTheAcceptedNodeOfTheAnswerShown) {
    // One client serves the whole test, since what matters is how the node left by one exchange is
    // kept, replaced or dropped by the next.
    auto client = MakeClient();
    EXPECT_TRUE(client->LastAnswer().is_null());

    transport->answer = SignedQueryAnswer(R"({"code":"10000","msg":"Success","trade_no":"T1"})");
    ASSERT_TRUE(Query(*client));
    EXPECT_EQ(MemberAsText(client->LastAnswer(), "trade_no"), "T1");

    struct Case {
        const char* ending;
        // Runs after the success with T1 and before the exchange under test, so it only sets what
        // differs from that success.
        std::function<void()> prepare;
        std::string trade_no; // in the node kept afterwards; "-" for a null node
    };
    const std::vector<Case> cases = {
        {"a failed argument check changes nothing", [&] { transport->answer = "unused"; }, "T1"},
        {"a transport failure keeps the earlier answer with its node",
         [&] { transport->failure = "Couldn't connect to server"; }, "T1"},
        {"a gateway failure code keeps the failure's node",
         [&] { transport->answer = SignedQueryAnswer(R"({"code":"40004","sub_code":"ACQ.X","trade_no":"T2"})"); },
         "T2"},
        {"a refused signature keeps no node",
         [&] {
             std::string answer = SignedQueryAnswer(R"({"code":"10000","trade_no":"T3"})");
             answer.replace(answer.find("T3"), 2, "T4");
             transport->answer = answer;
         },
         "-"},
        {"an answer that is not JSON keeps no node", [&] { transport->answer = "<html>"; }, "-"},
        {"a blank answer keeps no node", [&] { transport->answer = " \r\n"; }, "-"},
        {"an unsigned error answer is read",
         [&] { transport->answer = R"({"alipay_trade_query_response":{"code":"40004","trade_no":"T5"}})"; }, "T5"},
        {"an unsigned success is refused and keeps no node",
         [&] { transport->answer = R"({"alipay_trade_query_response":{"code":"10000","trade_no":"T6"}})"; }, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        // Start each from a success with T1.
        transport->failure.clear();
        // The transport is shared by all the cases, so the failure text set by an earlier one must
        // be cleared before this success can go through.
        transport->answer = SignedQueryAnswer(R"({"code":"10000","msg":"Success","trade_no":"T1"})");
        ASSERT_TRUE(Query(*client));
        c.prepare();
        try {
            // The case is picked by the start of its label. If that label were reworded, the
            // normal query would run with the answer "unused" and the expected T1 would not be
            // found.
            if (std::string(c.ending).starts_with("a failed argument")) {
                client->query("", "A1", "");
            } else {
                // Whether this throws or returns is deliberately left open, as the endings differ
                // in that; only the node afterwards is compared.
                Query(*client);
            }
        } catch (const EAliPayError&) {
        }
        if (c.trade_no == "-") {
            EXPECT_TRUE(client->LastAnswer().is_null()) << client->LastAnswer().dump();
        } else {
            EXPECT_EQ(MemberAsText(client->LastAnswer(), "trade_no"), c.trade_no);
        }
    }
}

} // namespace
} // namespace f2fpay
