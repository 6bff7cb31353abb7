// Verifying the gateway's asynchronous notifications: a genuine signed body in utf-8 and gbk,
// then one thing changed per case.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Error.h"
#include "NotificationSamples.h"

namespace f2fpay {
namespace {

using testing::PaidNotificationFields;
using testing::SignedNotification;
using testing::TestKeys;

constexpr const char* kAppId = testing::kNotifyAppId;

// What Verify said: the message ("verified" when it took the body) and why it refused it.
struct TVerified {
    std::string message;
    TNotificationRefusal refusal = TNotificationRefusal::None;
    TErrorKind kind = TErrorKind::Other;
};
TVerified Verified(const std::string& body, const std::string& content_type = {}) {
    try {
        TNotificationVerifier(kAppId, TestKeys().gateway.public_file).Verify(body, content_type);
        return {"verified"};
    } catch (const EAliPayError& e) {
        return {e.what(), e.notification_refusal(), e.kind()};
    }
}
std::string VerifyMessage(const std::string& body, const std::string& content_type = {}) {
    return Verified(body, content_type).message;
}

TEST(NotificationTest, SignContentLeavesOutSignSignTypeAndEmptyValuesAndSortsByName) {
    const TFormFields fields = {{"b", "2"}, {"sign", "x"}, {"a", "1 &"}, {"sign_type", "RSA2"}, {"c", ""}};
    EXPECT_EQ(TNotificationVerifier::SignContent(fields), "a=1 &&b=2");
}

TEST(NotificationTest, GenuineNotificationsVerifyAndReadAsUtf8) {
    for (const std::string charset : {"utf-8", "gbk"}) {
        for (const std::string sign_type : {"RSA", "RSA2"}) {
            SCOPED_TRACE(charset + " " + sign_type);
            const std::string body = SignedNotification(PaidNotificationFields(charset), charset, sign_type);
            const TNotification n = TNotificationVerifier(kAppId, TestKeys().gateway.public_file)
                                        .Verify(body, "application/x-www-form-urlencoded; charset=" + charset);
            EXPECT_EQ(n.Field("subject"), "测试 商品&a=b");
            EXPECT_EQ(n.Field("trade_status"), "TRADE_SUCCESS");
            EXPECT_EQ(n.Field("fund_bill_list"), "[{\"amount\":\"0.01\",\"fundChannel\":\"ALIPAYACCOUNT\"}]");
            EXPECT_EQ(n.Field("refund_fee"), "");
            EXPECT_EQ(n.fields.back().first, "sign");
        }
    }
}

TEST(NotificationTest, TamperedForgedAndMalformedNotificationsAreRefused) {
    const std::string good = SignedNotification(PaidNotificationFields("utf-8"), "utf-8");
    auto with = [](std::string name, std::string value) {
        TFormFields fields = PaidNotificationFields("utf-8");
        for (auto& field : fields) {
            if (field.first == name) {
                field.second = value;
            }
        }
        return fields;
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string body = good;
        body.replace(body.find(from), from.size(), to);
        return body;
    };
    struct Case {
        const char* what;
        std::string body;
        std::string content_type;
        std::string message;
        TNotificationRefusal refusal;
    };
    constexpr TNotificationRefusal kMalformed = TNotificationRefusal::Malformed;
    constexpr TNotificationRefusal kBadSignature = TNotificationRefusal::BadSignature;
    const std::vector<Case> cases = {
        {"amount changed after signing", replaced("total_amount=0.01", "total_amount=100.00"), "", "验证签名失败！",
         kBadSignature},
        {"an empty field filled after signing", replaced("refund_fee=", "refund_fee=0.01"), "", "验证签名失败！",
         kBadSignature},
        {"signed by another key",
         SignedNotification(PaidNotificationFields("utf-8"), "utf-8", "RSA2", TestKeys().app.private_file), "",
         "验证签名失败！", kBadSignature},
        {"no sign", good.substr(0, good.find("&sign=")), "", "验证签名失败！（通知没有 sign）", kBadSignature},
        {"sign_type unknown", replaced("sign_type=RSA2", "sign_type=MD5"), "",
         "验证签名失败！（sign_type 不是 RSA 或 RSA2）", kBadSignature},
        {"a field twice", good + "&trade_status=TRADE_CLOSED", "", "通知格式错误：参数 trade_status 出现两次",
         kMalformed},
        {"broken percent-encoding", good + "&x=%4", "", "通知格式错误：不是表单编码的参数", kMalformed},
        {"empty body", "", "", "通知格式错误：不是表单编码的参数", kMalformed},
        {"not a form", good, "application/json",
         "通知格式错误：Content-Type 不是 application/x-www-form-urlencoded "
         "(application/json)",
         kMalformed},
        {"unknown charset", SignedNotification(with("charset", "latin1"), "utf-8"), "",
         "通知格式错误：不支持的字符集 latin1", kMalformed},
        {"gbk bytes under utf-8", SignedNotification(with("subject", "\xB2\xE2"), "utf-8"), "",
         "通知格式错误：参数 subject 不是 utf-8 文本", kMalformed},
        {"another application's", SignedNotification(with("app_id", "2021000000000999"), "utf-8"), "",
         "通知的 app_id 不是本应用的：2021000000000999", TNotificationRefusal::WrongApplication},
        {"oversized", good + "&pad=" + std::string(kMaxNotificationBytes, 'a'), "", "通知格式错误：超过 65536 字节",
         TNotificationRefusal::TooLarge},
    };
    ASSERT_EQ(VerifyMessage(good), "verified");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TVerified verified = Verified(c.body, c.content_type);
        EXPECT_EQ(verified.message, c.message);
        EXPECT_EQ(static_cast<int>(verified.refusal), static_cast<int>(c.refusal));
        EXPECT_STREQ(ErrorKindName(verified.kind),
                     ErrorKindName(c.refusal == kBadSignature ? TErrorKind::BadSignature : TErrorKind::Notification));
    }
}

TEST(NotificationTest, CharsetComesFromTheBodyThenTheContentType) {
    TFormFields fields = PaidNotificationFields("gbk");
    std::erase_if(fields, [](const auto& f) { return f.first == "charset"; });
    const std::string body = SignedNotification(fields, "gbk");
    EXPECT_EQ(VerifyMessage(body, "application/x-www-form-urlencoded; charset=\"GBK\""), "verified");
    EXPECT_EQ(VerifyMessage(body), "通知格式错误：参数 subject 不是 utf-8 文本");
}

TEST(NotificationTest, ConstructionNeedsAnAppIdAndAReadableKey) {
    EXPECT_THROW(TNotificationVerifier("", TestKeys().gateway.public_file), EAliPayError);
    EXPECT_THROW(TNotificationVerifier(kAppId, "/nonexistent/gateway_public.pem"), EAliPayError);
}

} // namespace
} // namespace f2fpay
