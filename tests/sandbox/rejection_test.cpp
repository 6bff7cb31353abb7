// Requests posted past TAliPay: what the gateway accepts (parameters in the query string,
// extra signed parameters) and how it refuses a request that is not genuine or complete,
// with the codes and signing rules of its error answers.
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Charset.h"
#include "SharedSandbox.h"

namespace f2fpay::sandbox_tests {
namespace {

// Walks the text once, tracking whether the current character lies inside a string literal. Blanks
// count only outside literals, so the space in "Business Failed" is accepted while one after a
// colon or comma makes the result true.
bool HasWhiteSpaceBetweenTokens(const std::string& json) {
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            // A backslash skips the character after it, so an escaped quote does not end the
            // literal. In "a\" b" the scan jumps over the inner quote and the blank still counts
            // as string content.
            i += c == '\\' ? 1 : 0;
            in_string = c != '"';
        } else if (c == '"') {
            in_string = true;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            return true;
        }
    }
    return false;
}

class Rejections : public SharedSandbox<> {
protected:
    // Hides the base fixture's static function of the same name, so Start has to be called from
    // here. The key file must exist before Start, because the command line refers to it by path.
    static void SetUpTestSuite() {
        // A second application, whose key only this test holds.
        other_key_ = NewRsaKey();
        // The process id keeps test processes running at the same time from sharing, and later
        // deleting, one directory.
        key_dir_ = std::filesystem::temp_directory_path() / ("f2fpay-rejections-" + std::to_string(::getpid()));
        std::filesystem::create_directories(key_dir_);
        // The stream is a temporary, destroyed at the end of this statement, so the key is flushed
        // and the file closed before Start runs.
        std::ofstream(key_dir_ / "other_public.pem") << PublicKeyPem(other_key_.get());
        Start({"--app", std::string(kOtherApp) + "=" + (key_dir_ / "other_public.pem").string()});
    }
    static void TearDownTestSuite() {
        // This function hides the base version as well, so the base teardown runs only through
        // this explicit call. It comes first, while the key file still exists.
        SharedSandbox::TearDownTestSuite();
        other_key_.reset();
        std::filesystem::remove_all(key_dir_);
    }

    static constexpr const char* kOtherApp = "2021000000000777";
    static EVP_PKEY* other_key() { return other_key_.get(); }

    // A signed query of the demo app for an order that does not exist.
    static TFormFields Query(const std::string& sign_type = "RSA2") {
        // Each call takes a new order number, so the cases do not share an order.
        return CommonParams(sandbox().app_id(), "alipay.trade.query",
                            R"({"out_trade_no":")" + NewNumber("RJ") + R"("})", "utf-8", sign_type);
    }
    static TGatewayAnswer Post(const std::string& body, const std::string& target = "/gateway.do") {
        // Refusals are expected with HTTP status 200 too; the outcome is read from the code in the
        // body. The checks are EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        const THttpAnswer http = PostRaw(sandbox(), target, body);
        EXPECT_TRUE(http.answered) << http.error;
        EXPECT_EQ(http.status, 200) << http.body;
        return ReadAnswer(http.body);
    }

    inline static TPKey other_key_;
    inline static std::filesystem::path key_dir_;
};

TEST_F(Rejections, AGenuineRequestGetsACompactAnswerSignedOverItsBytes) {
    for (const std::string charset : {"utf-8", "gbk"}) {
        for (const std::string sign_type : {"RSA", "RSA2"}) {
            SCOPED_TRACE(charset + " " + sign_type);
            const TFormFields query =
                CommonParams(sandbox().app_id(), "alipay.trade.query",
                             R"({"out_trade_no":")" + NewNumber("RJ") + R"("})", charset, sign_type);
            const THttpAnswer http = PostRaw(sandbox(), "/gateway.do", SignedBody(query, app_key(), charset, sign_type),
                                             "application/x-www-form-urlencoded;charset=" + charset);
            ASSERT_TRUE(http.answered) << http.error;
            EXPECT_EQ(http.status, 200);
            const TGatewayAnswer answer = ReadAnswer(http.body, charset);
            ASSERT_TRUE(answer.is_json) << http.body;
            EXPECT_EQ(answer.node_name, "alipay_trade_query_response");
            // A business failure is the success case here: to report that the order is missing,
            // the gateway must first have accepted the application, the signature and the method.
            EXPECT_EQ(answer.Code(), "40004");
            EXPECT_EQ(Member(answer.node, "msg"), "Business Failed");
            EXPECT_EQ(answer.SubCode(), "ACQ.TRADE_NOT_EXIST");
            EXPECT_EQ(Member(answer.node, "sub_msg"), "交易不存在");
            // Signed over the node's bytes as sent, in the request's charset.
            EXPECT_TRUE(SignatureHolds(answer, gateway_key(), sign_type));
            EXPECT_NE(http.body.find(ToCharsetBytes("\"sub_msg\":\"交易不存在\"", charset)), std::string::npos)
                << http.body;
            // Node first, sign last, nothing between tokens.
            EXPECT_EQ(http.body.rfind("{\"alipay_trade_query_response\":{", 0), 0u) << http.body;
            // The literal includes the comma that follows the node, so its length plus the node's
            // gives the offset of the sign member. The literal has 32 characters; with a node of
            // 100 bytes, sign must start at offset 132.
            EXPECT_EQ(http.body.find("\"sign\":\""),
                      std::string("{\"alipay_trade_query_response\":,").size() + answer.raw_node.size())
                << http.body;
            EXPECT_EQ(http.body.back(), '}');
            EXPECT_FALSE(HasWhiteSpaceBetweenTokens(http.body)) << http.body;
        }
    }
}

TEST_F(Rejections, ARequestThatIsNotGenuineIsRefused) {
    struct Case {
        std::string name;
        std::string body;
        std::string sub_code;
        bool signed_answer;
        std::string sign_type = "RSA2"; // of the request, and so of the answer
    };
    TFormFields tampered = Query();
    std::string body = SignedBody(tampered, app_key());
    // One byte of biz_content changed after signing: the order number's last digit.
    const std::size_t at = body.find("%22%7D&charset");
    ASSERT_NE(at, std::string::npos) << body;
    // The replacement always differs from the original: 1 becomes 2, and anything else, such as 7,
    // becomes 1. The JSON stays well formed, so only the signature can give the change away.
    body[at - 1] = body[at - 1] == '1' ? '2' : '1';

    TFormFields other_app = Query();
    // Replacing by index depends on CommonParams putting app_id first.
    other_app[0].second = "2021000000000999";
    TFormFields wrong_key_for_demo_app = Query();
    TFormFields wrong_digest = Query("RSA"); // says SHA-1, signed over SHA-256
    // The signature is computed before the field is appended, so it does not cover itself.
    wrong_digest.emplace_back("sign", SignatureOf(wrong_digest, app_key(), "utf-8", "RSA2"));

    TFormFields own_app_own_key = Query();
    own_app_own_key[0].second = kOtherApp;

    const std::vector<Case> cases = {
        {"one byte of biz_content changed", body, "isv.invalid-signature", true},
        {"unknown app id", SignedBody(other_app, app_key()), "isv.invalid-app-id", false},
        {"demo app signed with another key", SignedBody(wrong_key_for_demo_app, other_key()), "isv.invalid-signature",
         true},
        {"second app signed with the demo key", SignedBody(own_app_own_key, app_key()), "isv.invalid-signature", true},
        {"sign type RSA, signature over SHA-256", EncodeForm(wrong_digest), "isv.invalid-signature", true, "RSA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TGatewayAnswer answer = Post(c.body);
        ASSERT_TRUE(answer.is_json);
        EXPECT_EQ(answer.node_name, "alipay_trade_query_response");
        EXPECT_EQ(answer.Code(), "40002");
        EXPECT_EQ(Member(answer.node, "msg"), "Invalid Arguments");
        EXPECT_EQ(answer.SubCode(), c.sub_code);
        if (c.signed_answer) {
            // A refusal is still signed by the gateway, using the sign type the request declared,
            // even when the request's own signature was wrong.
            EXPECT_TRUE(SignatureHolds(answer, gateway_key(), c.sign_type)) << answer.raw_node;
        } else {
            EXPECT_EQ(Member(answer.node, "sub_msg"), "无效的AppID参数");
            EXPECT_EQ(answer.sign, "");
        }
    }
    // The second application's own signature is accepted.
    const TGatewayAnswer own = Post(SignedBody(own_app_own_key, other_key()));
    // Same fields as the refused case, signed with the matching key. Reaching the order lookup
    // shows that the earlier refusal was due to the key and not to the application id.
    EXPECT_EQ(own.SubCode(), "ACQ.TRADE_NOT_EXIST");
}

TEST_F(Rejections, AMissingCommonParameterOrUnknownMethodIsNamed) {
    for (const std::string missing : {"app_id", "method", "charset", "sign_type", "timestamp", "version", "sign"}) {
        SCOPED_TRACE(missing);
        TFormFields params = Query();
        params.emplace_back("sign", SignatureOf(params, app_key(), "utf-8", "RSA2"));
        // Removal happens after signing, so for the signed fields the signature no longer matches
        // either. The expected 40001 therefore requires the missing parameter to be reported ahead
        // of a bad signature.
        std::erase_if(params, [&](const auto& p) { return p.first == missing; });
        const TGatewayAnswer answer = Post(EncodeForm(params));
        EXPECT_EQ(answer.Code(), "40001") << answer.node.dump();
        EXPECT_EQ(answer.SubCode().rfind("isv.missing-", 0), 0u) << answer.node.dump();
    }
    // Correctly signed and complete, so the method name is the only thing left to refuse.
    TFormFields unknown = CommonParams(sandbox().app_id(), "alipay.trade.refund.everything", "{}");
    const TGatewayAnswer answer = Post(SignedBody(unknown, app_key()));
    EXPECT_EQ(answer.Code(), "40002");
    EXPECT_EQ(answer.SubCode(), "isv.invalid-method");
}

TEST_F(Rejections, OtherClientsWaysOfSendingAreAccepted) {
    // Common parameters in the query string, biz_content alone in the body, plus parameters
    // that other clients add, all signed together; "+" is a space in both places.
    TFormFields params = Query();
    params.emplace_back("format", "JSON");
    // The value contains separators of its own, which must be escaped to arrive as one parameter
    // and keep the signature valid.
    params.emplace_back("notify_url", "https://example.invalid/notify?a=1&b=2");
    params.emplace_back("alipay_sdk", "other-client 4.2");
    // One signature covers the fields of both places, so the gateway has to merge query string and
    // body before verifying.
    params.emplace_back("sign", SignatureOf(params, app_key(), "utf-8", "RSA2"));
    TFormFields in_body, in_query;
    for (const auto& p : params) {
        (p.first == "biz_content" ? in_body : in_query).push_back(p);
    }
    const TGatewayAnswer answer = Post(EncodeForm(in_body), "/gateway.do?" + EncodeForm(in_query));
    EXPECT_EQ(answer.SubCode(), "ACQ.TRADE_NOT_EXIST") << answer.node.dump();
    // Confirms that the request really carried a plus sign for the blank; otherwise the acceptance
    // above would not prove that it is decoded.
    EXPECT_NE(EncodeForm(in_query).find("other-client+4.2"), std::string::npos);

    // A missing business field of a trade method: the method's node names the field.
    TFormFields pay =
        CommonParams(sandbox().app_id(), "alipay.trade.pay",
                     R"({"out_trade_no":")" + NewNumber("RJ") +
                         R"(","scene":"bar_code","auth_code":"283456789012345678","total_amount":"1.00"})");
    const TGatewayAnswer unpaid = Post(SignedBody(pay, app_key()));
    EXPECT_EQ(unpaid.node_name, "alipay_trade_pay_response");
    // A missing business field gives 40004, unlike a missing common parameter, which gives 40001.
    // The order here leaves out only subject among the fields the check looks for.
    EXPECT_EQ(unpaid.Code(), "40004");
    EXPECT_EQ(unpaid.SubCode(), "ACQ.INVALID_PARAMETER");
    EXPECT_NE(Member(unpaid.node, "sub_msg").find("subject"), std::string::npos) << unpaid.node.dump();
}

} // namespace
} // namespace f2fpay::sandbox_tests
