// The gateway core without a server: how it checks a request's signature and common
// parameters, and how it writes and signs its answers.
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/rsa.h>

#include "Charset.h"
#include "FormCodec.h"
#include "Gateway.h"
#include "Pki.h"
#include "RequestBuilder.h"
#include "SignatureCodec.h"
#include "TradeStore.h"

namespace f2fpay::sandbox {
namespace {

TPKey NewKey() {
    return TPKey(EVP_RSA_gen(2048));
}

// The node's bytes exactly as sent, and the sign text, of {"<node>":...,"sign":"..."}.
struct SplitAnswer {
    std::string node_bytes;
    std::string sign;
};
SplitAnswer Split(const std::string& body, const std::string& node_name) {
    const std::string head = "{\"" + node_name + "\":";
    if (body.rfind(head, 0) != 0) {
        return {};
    }
    const auto sign_at = body.rfind(",\"sign\":\"");
    if (sign_at == std::string::npos) {
        return {body.substr(head.size(), body.size() - head.size() - 1), ""};
    }
    const auto sign_start = sign_at + 9;
    return {body.substr(head.size(), sign_at - head.size()), body.substr(sign_start, body.size() - sign_start - 2)};
}

TEST(SandboxAnswerWriter, WritesTheNodeCompactlyWithEscapedSlashesAndSignsItsBytesAsSent) {
    const TPKey key = NewKey();
    TJson node = TJson::object();
    node["code"] = "40004";
    node["msg"] = "Business Failed";
    node["qr_code"] = "https://127.0.0.1:1/qr/abc";
    node["sub_msg"] = "交易不存在";
    const std::string utf8_node =
        R"({"code":"40004","msg":"Business Failed","qr_code":"https:\/\/127.0.0.1:1\/qr\/abc",)"
        R"("sub_msg":"交易不存在"})";
    const struct {
        const char* charset;
        TDigest digest;
    } cases[] = {{"utf-8", TDigest::Sha256}, {"utf-8", TDigest::Sha1}, {"gbk", TDigest::Sha256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        const std::string body = WriteAnswer("a_b_response", node, c.charset, {key.get(), c.digest});
        const SplitAnswer answer = Split(body, "a_b_response");
        EXPECT_EQ(answer.node_bytes, ToCharsetBytes(utf8_node, c.charset));
        EXPECT_EQ(body, "{\"a_b_response\":" + answer.node_bytes + ",\"sign\":\"" + answer.sign + "\"}");
        const std::string signature = Base64Decode(answer.sign);
        EXPECT_TRUE(RsaVerify(key.get(), c.digest, answer.node_bytes, signature));
        // The bytes as sent are signed, not the plain-slash form nor the other charset.
        EXPECT_FALSE(RsaVerify(key.get(), c.digest, node.dump(-1, ' ', false), signature));
        if (std::string(c.charset) == "gbk") {
            EXPECT_FALSE(RsaVerify(key.get(), c.digest, utf8_node, signature));
        }
    }
}

TEST(SandboxAnswerWriter, LeavesOutOrSpoilsTheSignatureOnRequest) {
    const TPKey key = NewKey();
    const TJson node = TJson::object({{"code", "10000"}, {"msg", "Success"}});
    EXPECT_EQ(WriteAnswer("n", node, "utf-8", {nullptr, TDigest::Sha256}), R"({"n":{"code":"10000","msg":"Success"}})");
    EXPECT_EQ(WriteAnswer("n", node, "utf-8", {key.get(), TDigest::Sha256}, TAnswerDamage::Unsigned),
              R"({"n":{"code":"10000","msg":"Success"}})");
    const SplitAnswer spoiled =
        Split(WriteAnswer("n", node, "utf-8", {key.get(), TDigest::Sha256}, TAnswerDamage::BadSignature), "n");
    ASSERT_EQ(spoiled.node_bytes, R"({"code":"10000","msg":"Success"})");
    EXPECT_EQ(Base64Decode(spoiled.sign).size(), 256u);
    EXPECT_FALSE(RsaVerify(key.get(), TDigest::Sha256, spoiled.node_bytes, Base64Decode(spoiled.sign)));
}

class SandboxRequestCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gateway_key_ = NewKey();
        app_key_ = NewKey();
    }
    static void TearDownTestSuite() {
        gateway_key_.reset();
        app_key_.reset();
    }

    SandboxRequestCheck() : store_("https://127.0.0.1:1"), gateway_(Public(gateway_key_.get()), store_) {
        gateway_.RegisterApp(kDemoAppId, Public(app_key_.get()));
    }

    // A private key handle serves as the public one: only its public half is used to verify.
    static TPKey Public(EVP_PKEY* key) {
        EVP_PKEY_up_ref(key);
        return TPKey(key);
    }

    // The common parameters of a query for an order that does not exist, as UTF-8 texts.
    static TFormFields Query(const std::string& charset = "utf-8", const std::string& sign_type = "RSA2") {
        return {{"app_id", kDemoAppId},   {"biz_content", R"({"out_trade_no":"NONE_1","trade_no":"无此交易"})"},
                {"charset", charset},     {"method", "alipay.trade.query"},
                {"sign_type", sign_type}, {"timestamp", "2024-01-31 23:59:59"},
                {"version", "1.0"}};
    }
    // params in the charset's bytes with their signature appended (signed over sign_bytes_charset).
    static TFormFields Signed(TFormFields params, const std::string& charset, TDigest digest = TDigest::Sha256,
                              EVP_PKEY* key = nullptr) {
        for (auto& [name, value] : params) {
            value = ToCharsetBytes(value, charset);
        }
        const std::string signature = RsaSign(key != nullptr ? key : app_key_.get(), digest, BuildSignContent(params));
        params.emplace_back("sign", Base64Encode(signature));
        return params;
    }

    struct Outcome {
        int status = 0;
        std::string code;
        std::string sub_code;
        bool signature_holds = false;
        bool has_sign = false;
        TJson node;
    };
    Outcome Send(const std::string& query, const std::string& body, const std::string& node_name,
                 const std::string& charset = "utf-8", TDigest digest = TDigest::Sha256) {
        const THttpAnswer http = gateway_.Handle(query, body);
        Outcome outcome;
        outcome.status = http.status;
        if (http.status != 200) {
            return outcome;
        }
        const SplitAnswer answer = Split(http.body, node_name);
        outcome.node = TJson::parse(FromCharsetBytes(answer.node_bytes, charset), nullptr, false);
        outcome.code = MemberText(outcome.node, "code");
        outcome.sub_code = MemberText(outcome.node, "sub_code");
        outcome.has_sign = !answer.sign.empty();
        outcome.signature_holds =
            outcome.has_sign && RsaVerify(gateway_key_.get(), digest, answer.node_bytes, Base64Decode(answer.sign));
        return outcome;
    }
    static std::string MemberText(const TJson& node, const char* name) {
        return node.is_object() && node.contains(name) && node[name].is_string() ? node[name].get<std::string>()
                                                                                 : std::string{};
    }

    inline static TPKey gateway_key_;
    inline static TPKey app_key_;
    TTradeStore store_;
    TGateway gateway_;
};

TEST_F(SandboxRequestCheck, AcceptsExactlyTheRequestsWhoseSignatureCoversWhatWasSent) {
    const TPKey stranger = NewKey();
    auto with = [](TFormFields params, const std::string& name, const std::string& value) {
        params.emplace_back(name, value);
        return params;
    };
    struct Case {
        std::string name;
        std::string query;
        std::string body;
        std::string sub_code;
        TDigest answer_digest = TDigest::Sha256;
    };
    const std::string not_exist = "ACQ.TRADE_NOT_EXIST";
    const TFormFields genuine = Signed(Query(), "utf-8");
    TFormFields tampered = genuine;
    tampered[1].second = R"({"out_trade_no":"NONE_1","trade_no":"另一交易"})";
    TFormFields common_part, biz_part;
    for (const auto& field : Signed(with(Query(), "notify_url", "https://shop.example/n?a=1&b=2"), "utf-8")) {
        (field.first == "biz_content" ? biz_part : common_part).push_back(field);
    }
    TFormFields many = Query();
    for (int i = 0; i < 3000; ++i) {
        many.emplace_back("extra" + std::to_string(i), std::to_string(i));
    }
    const std::vector<Case> cases = {
        {"genuine", "", EncodeForm(genuine), not_exist},
        {"common parameters in the query string, biz_content in the body", EncodeForm(common_part),
         EncodeForm(biz_part), not_exist},
        {"other clients' extra parameters, signed", "", EncodeForm(Signed(with(Query(), "format", "JSON"), "utf-8")),
         not_exist},
        {"an empty parameter is left out of the signature", "",
         EncodeForm(with(Signed(Query(), "utf-8"), "app_auth_token", "")), not_exist},
        {"thousands of signed parameters", "", EncodeForm(Signed(many, "utf-8")), not_exist},
        {"a value changed after signing", "", EncodeForm(tampered), "isv.invalid-signature"},
        {"an unsigned extra parameter", "", EncodeForm(with(genuine, "format", "JSON")), "isv.invalid-signature"},
        {"another key", "", EncodeForm(Signed(Query(), "utf-8", TDigest::Sha256, stranger.get())),
         "isv.invalid-signature"},
        {"sign type RSA over a SHA-256 digest", "", EncodeForm(Signed(Query("utf-8", "RSA"), "utf-8")),
         "isv.invalid-signature", TDigest::Sha1},
        {"declared gbk, signed over UTF-8 bytes", "", EncodeForm([&] {
             TFormFields params = Signed(Query("gbk"), "utf-8");
             params[1].second = ToCharsetBytes(FromCharsetBytes(params[1].second, "utf-8"), "gbk");
             return params;
         }()),
         "isv.invalid-signature"},
        {"a parameter given twice", EncodeForm({{"version", "1.0"}}), EncodeForm(genuine), "isv.invalid-parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Send(c.query, c.body, "alipay_trade_query_response", "utf-8", c.answer_digest);
        ASSERT_EQ(outcome.status, 200);
        EXPECT_EQ(outcome.sub_code, c.sub_code) << outcome.node.dump();
        EXPECT_TRUE(outcome.signature_holds);
    }
}

TEST_F(SandboxRequestCheck, DecodesValuesInTheRequestCharset) {
    TFormFields pay = Query("gbk", "RSA");
    pay[1].second = R"({"out_trade_no":"G1","scene":"bar_code","auth_code":"281234567890123456",)"
                    R"("subject":"中文商品","total_amount":"1.00"})";
    pay[3].second = "alipay.trade.pay";
    const Outcome paid =
        Send("", EncodeForm(Signed(pay, "gbk", TDigest::Sha1)), "alipay_trade_pay_response", "gbk", TDigest::Sha1);
    EXPECT_EQ(paid.code, "10000") << paid.node.dump();
    EXPECT_TRUE(paid.signature_holds);

    TFormFields query = Query();
    query[1].second = R"({"out_trade_no":"G1"})";
    const Outcome queried = Send("", EncodeForm(Signed(query, "utf-8")), "alipay_trade_query_response");
    EXPECT_EQ(MemberText(queried.node, "subject"), "中文商品");
}

TEST_F(SandboxRequestCheck, AnswersBrokenRequestsWithoutCarryingThemOut) {
    struct Case {
        std::string name;
        std::string body;
        int status;
        std::string node;
        std::string sub_code;
        bool signed_answer;
        std::string charset = "utf-8";
    };
    TFormFields bad_utf8 = Query();
    bad_utf8[1].second = "{\"out_trade_no\":\"\xC3\x28\"}";
    TFormFields bad_gbk = Query("gbk");
    bad_gbk[1].second = "{\"out_trade_no\":\"\x81\x20\"}";
    TFormFields not_json = Query();
    not_json[1].second = "{out_trade_no:1";
    TFormFields unknown_app = Query();
    unknown_app[0].second = "2021000000000999";
    TFormFields unknown_method = Query();
    unknown_method[3].second = "alipay.trade.everything";
    TFormFields odd_charset = Query("latin1");
    TFormFields bad_time = Query();
    bad_time[5].second = "2024-02-30 10:00:00";
    TFormFields no_version = Query();
    no_version.pop_back();
    const std::string node = "alipay_trade_query_response";
    const std::vector<Case> cases = {
        {"broken percent-encoding", "app_id=%ZZ&charset=utf-8", 400, "", "", false},
        {"bytes that are not UTF-8", EncodeForm(Signed(bad_utf8, "utf-8")), 200, node, "isv.invalid-charset", true},
        {"bytes that are not GBK", EncodeForm(Signed(bad_gbk, "utf-8")), 200, node, "isv.invalid-charset", true, "gbk"},
        {"biz_content that is not JSON", EncodeForm(Signed(not_json, "utf-8")), 200, node, "ACQ.INVALID_PARAMETER",
         true},
        {"an unknown app id", EncodeForm(Signed(unknown_app, "utf-8")), 200, node, "isv.invalid-app-id", false},
        {"an unknown method", EncodeForm(Signed(unknown_method, "utf-8")), 200, kErrorNode, "isv.invalid-method", true},
        {"a charset the gateway does not speak", EncodeForm(Signed(odd_charset, "utf-8")), 200, node,
         "isv.invalid-charset", true},
        {"a timestamp that is no time", EncodeForm(Signed(bad_time, "utf-8")), 200, node, "isv.invalid-timestamp",
         true},
        {"no version", EncodeForm(Signed(no_version, "utf-8")), 200, node, "isv.missing-version", true},
        {"nothing at all", "", 200, kErrorNode, "isv.missing-method", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Send("", c.body, c.node, c.charset);
        ASSERT_EQ(outcome.status, c.status);
        if (c.status != 200) {
            continue;
        }
        EXPECT_EQ(outcome.sub_code, c.sub_code) << outcome.node.dump();
        EXPECT_EQ(outcome.has_sign, c.signed_answer);
        EXPECT_EQ(outcome.signature_holds, c.signed_answer);
    }
    EXPECT_EQ(store_.Trades(0, 1).total, 0u);
}

} // namespace
} // namespace f2fpay::sandbox
