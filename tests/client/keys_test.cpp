// Key texts in their three forms, WrapLines, and the constructor's checks.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AliPay.h"
#include "FakeTransport.h"
#include "Keys.h"
#include "TestPki.h"

namespace f2fpay {
namespace {

using testing::TestKeys;

std::string ToLf(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string ToCrLf(const std::string& text) {
    std::string out;
    for (const char c : ToLf(text)) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// The body cut into lines of the given width, each ending in CR LF.
std::string Broken(const std::string& body, std::size_t width) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); i += width) {
        out += body.substr(i, width) + "\r\n";
    }
    return out;
}

// Key files of the kinds that must not load, made once.
struct OtherKeys {
    testing::TempDir dir;
    std::string pkcs1_file;
    std::string encrypted_file;
    std::string ec_private_file;
    std::string ec_public_file;
    OtherKeys() {
        pkcs1_file = dir.File("pkcs1.pem");
        encrypted_file = dir.File("encrypted.pem");
        ec_private_file = dir.File("ec.pem");
        ec_public_file = dir.File("ec_public.pem");
        const std::string& app = TestKeys().app.private_file;
        testing::RunCommand("openssl pkey -in " + app + " -traditional -out " + pkcs1_file);
        testing::RunCommand("openssl pkcs8 -topk8 -in " + app + " -v2 aes-256-cbc -passout pass:secret -out " +
                            encrypted_file);
        testing::RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out " +
                            ec_private_file);
        testing::RunCommand("openssl pkey -in " + ec_private_file + " -pubout -out " + ec_public_file);
    }
};

const OtherKeys& Others() {
    static const OtherKeys keys;
    return keys;
}

struct KeyCase {
    const char* name;
    TKeyKind kind;
    std::string text;
    bool loads;
};

TEST(LoadKeyTest, ReadsTheThreeFormsAndRefusesTheRest) {
    const auto& app = TestKeys().app;
    const auto& gateway = TestKeys().gateway;
    const auto& others = Others();
    const std::string private_body = testing::PemBody(app.private_pem);
    const std::string public_body = testing::PemBody(gateway.public_pem);
    const std::string pkcs1_text = testing::ReadFile(others.pkcs1_file);
    ASSERT_NE(pkcs1_text.find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
    const std::string encrypted_text = testing::ReadFile(others.encrypted_file);
    ASSERT_NE(encrypted_text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
    const std::string pkcs1_body = testing::PemBody(pkcs1_text);
    ASSERT_FALSE(pkcs1_body.empty());
    // Whatever form a key comes in, it is the same key.
    const TPKey app_key = LoadKey(TKeyKind::Private, app.private_file);
    const TPKey gateway_key = LoadKey(TKeyKind::Public, gateway.public_file);
    ASSERT_TRUE(app_key && gateway_key);

    const std::vector<KeyCase> cases = {
        {"private file", TKeyKind::Private, app.private_file, true},
        {"private PEM text, LF", TKeyKind::Private, ToLf(app.private_pem), true},
        {"private PEM text, CR LF", TKeyKind::Private, ToCrLf(app.private_pem), true},
        {"private PEM text inside other text", TKeyKind::Private, "key:\r\n" + ToCrLf(app.private_pem) + "\r\n", true},
        {"private bare body in one piece", TKeyKind::Private, private_body, true},
        {"private bare body over CR LF lines of 76", TKeyKind::Private, Broken(private_body, 76), true},
        {"private bare body over CR LF lines of 10", TKeyKind::Private, Broken(private_body, 10), true},
        {"public file", TKeyKind::Public, gateway.public_file, true},
        {"public PEM text, LF", TKeyKind::Public, ToLf(gateway.public_pem), true},
        {"public PEM text, CR LF", TKeyKind::Public, ToCrLf(gateway.public_pem), true},
        {"public bare body", TKeyKind::Public, public_body, true},
        {"PKCS#1 file", TKeyKind::Private, others.pkcs1_file, true},
        {"PKCS#1 text, LF", TKeyKind::Private, ToLf(pkcs1_text), true},
        {"PKCS#1 text, CR LF", TKeyKind::Private, ToCrLf(pkcs1_text), true},
        {"PKCS#1 bare body in one piece", TKeyKind::Private, pkcs1_body, true},
        {"PKCS#1 bare body over CR LF lines of 64", TKeyKind::Private, Broken(pkcs1_body, 64), true},
        {"PKCS#1 body as the public key", TKeyKind::Public, pkcs1_body, false},
        {"encrypted file", TKeyKind::Private, others.encrypted_file, false},
        {"encrypted text", TKeyKind::Private, encrypted_text, false},
        {"encrypted bare body", TKeyKind::Private, testing::PemBody(encrypted_text), false},
        {"EC private file", TKeyKind::Private, others.ec_private_file, false},
        {"EC private text", TKeyKind::Private, testing::ReadFile(others.ec_private_file), false},
        {"EC public file", TKeyKind::Public, others.ec_public_file, false},
        {"public key as the private key", TKeyKind::Private, gateway.public_file, false},
        {"private key as the public key", TKeyKind::Public, app.private_file, false},
        {"empty text", TKeyKind::Private, "", false},
        {"empty public text", TKeyKind::Public, "", false},
        {"damaged body", TKeyKind::Private, private_body.substr(0, 200) + "!!" + private_body.substr(202), false},
        {"a folder", TKeyKind::Private, TestKeys().dir.path(), false},
        {"path of a missing file", TKeyKind::Public, others.dir.File("missing.pem"), false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPKey key;
        ASSERT_NO_THROW(key = LoadKey(c.kind, c.text));
        EXPECT_EQ(static_cast<bool>(key), c.loads);
        if (key) {
            EXPECT_EQ(EVP_PKEY_eq(key.get(), (c.kind == TKeyKind::Private ? app_key : gateway_key).get()), 1);
        }
    }
}

TEST(LoadKeyTest, ANonPemFileYieldsNoKey) {
    testing::TempDir dir;
    testing::WriteFile(dir.File("notes.txt"), "not a key\n");
    EXPECT_FALSE(LoadKey(TKeyKind::Private, dir.File("notes.txt")));
    EXPECT_FALSE(LoadKey(TKeyKind::Public, dir.File("notes.txt")));
}

// A key text or file is at most 64 KiB: a larger one is refused before it is parsed, even when
// it begins with a good key.
TEST(LoadKeyTest, RefusesTextsAndFilesLargerThan64KiB) {
    testing::TempDir dir;
    const std::string pem = TestKeys().app.private_pem;
    const std::string largest = pem + std::string(kMaxKeyTextBytes - pem.size(), '\n');
    const std::string larger = largest + "\n";
    testing::WriteFile(dir.File("largest.pem"), largest);
    testing::WriteFile(dir.File("larger.pem"), larger);
    EXPECT_TRUE(LoadKey(TKeyKind::Private, largest));
    EXPECT_TRUE(LoadKey(TKeyKind::Private, dir.File("largest.pem")));
    try {
        LoadKey(TKeyKind::Private, larger);
        ADD_FAILURE() << "read";
    } catch (const EAliPayError& e) {
        EXPECT_STREQ(e.what(), "密钥文本大于64 KiB，不是密钥");
    }
    try {
        TAliPay client("2021000000000001", dir.File("larger.pem"), TestKeys().gateway.public_file, "utf-8", "RSA2",
                       "1.0");
        ADD_FAILURE() << "read";
    } catch (const EAliPayError& e) {
        EXPECT_EQ(e.what(), "【Private_Key应用私钥】文件 " + dir.File("larger.pem") + " 大于64 KiB，不是密钥或证书");
        EXPECT_EQ(e.kind(), TErrorKind::Key);
    }
}

TEST(WrapLinesTest, CutsIntoLinesEndingInCrLf) {
    const std::string body1624(1624, 'A');
    std::string expected1624;
    for (int i = 0; i < 25; ++i) {
        expected1624 += std::string(64, 'A') + "\r\n";
    }
    expected1624 += std::string(24, 'A') + "\r\n";

    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"64 characters", std::string(64, 'x'), std::string(64, 'x') + "\r\n"},
        {"65 characters", std::string(65, 'x'), std::string(64, 'x') + "\r\nx\r\n"},
        {"130 characters", std::string(130, 'x'), std::string(64, 'x') + "\r\n" + std::string(64, 'x') + "\r\nxx\r\n"},
        {"1624 characters", body1624, expected1624},
        {"CR LF removed first", "abc\r\ndef\r\n", "abcdef\r\n"},
        {"only CR LF", "\r\n\r\n", ""},
        {"lone CR and LF stay", "a\rb\nc", "a\rb\nc\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrapLines(c.text, 64), c.expected);
    }
}

struct CtorCase {
    const char* name;
    std::vector<std::string> args; // App_Id, Private_Key, Public_Key, Charset, Sign_Type, Version
    const char* message;
};

TEST(ConstructorTest, ChecksTheCommonTextsInOrder) {
    const std::string key = TestKeys().app.private_file;
    const std::string pub = TestKeys().gateway.public_file;
    const std::vector<CtorCase> cases = {
        {"all empty", {"", "", "", "", "", ""}, "app_id(应用ID)为空"},
        {"only app id", {"app", "", "", "", "", ""}, "charset(编码格式)为空"},
        {"no sign type", {"app", key, pub, "utf-8", "", ""}, "sign_type(签名类型)为空"},
        {"no version", {"app", key, pub, "utf-8", "RSA2", ""}, "version(调用的接口版本)为空"},
        {"emptiness before values", {"app", key, pub, "latin1", "DSA", ""}, "version(调用的接口版本)为空"},
        {"sign type with case", {"app", key, pub, "utf-8", "rsa2", "1.0"}, "sign_type(签名类型)只能是RSA或RSA2"},
        {"both values wrong", {"app", key, pub, "UTF-8", "SHA", "1.0"}, "sign_type(签名类型)只能是RSA或RSA2"},
        {"charset with case", {"app", key, pub, "UTF-8", "RSA", "1.0"}, "charset(编码格式)只能是utf-8或gbk"},
        {"charset gb2312", {"app", key, pub, "gb2312", "RSA2", "1.0"}, "charset(编码格式)只能是utf-8或gbk"},
    };
    for (const CtorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& a = c.args;
        try {
            TAliPay client(a[0], a[1], a[2], a[3], a[4], a[5]);
            ADD_FAILURE() << "built";
        } catch (const EAliPayError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ConstructorTest, KeysThatDoNotLoadFailOnlyWhenUsed) {
    auto transport = std::make_shared<testing::FakeTransport>();
    TAliPay client("app", "", "", "utf-8", "RSA2", "1.0", {}, transport);
    try {
        client.query("2024-01-31 23:59:59", "A1", "");
        ADD_FAILURE() << "signed without a key";
    } catch (const EAliPayError& e) {
        EXPECT_STREQ(e.what(), "获取私钥失败");
    }
    EXPECT_TRUE(transport->calls.empty());
    EXPECT_EQ(client.PayResult().sign, "");
}

TEST(ConstructorTest, AnEncryptedKeyIsNeverPromptedFor) {
    // Standard input is /dev/null here; a prompt would fail or hang instead of leaving the key empty.
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    auto transport = std::make_shared<testing::FakeTransport>();
    TAliPay client("app", testing::ReadFile(Others().encrypted_file), TestKeys().gateway.public_pem, "utf-8", "RSA",
                   "1.0", {}, transport);
    try {
        client.query("t", "A1", "");
        ADD_FAILURE() << "signed with an encrypted key";
    } catch (const EAliPayError& e) {
        EXPECT_STREQ(e.what(), "获取私钥失败");
    }
    EXPECT_TRUE(transport->calls.empty());
}

} // namespace
} // namespace f2fpay
