// The client in certificate mode against a scripted gateway: the two SN parameters in the
// request, answers verified with the gateway certificate's key, the download of a rotated
// gateway certificate and every way it is refused, and what construction refuses.
// The certificates are the sandbox's, made once in a temporary folder.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AliPay.h"
#include "CertPki.h"
#include "Certificates.h"
#include "FormCodec.h"
#include "Protocol.h"
#include "TestPki.h"

namespace f2fpay {
namespace {

using sandbox::TCertPki;
using sandbox::TGatewayCert;
using sandbox::TJson;

// Fixed for every call, because the threaded test below compares whole signed requests from two
// clients, and those match only if their timestamps do.
constexpr const char* kTimestamp = "2024-01-31 23:59:59";
constexpr const char* kQueryNode = "alipay_trade_query_response";
// The download's method, alipay.open.app.alipaycert.download, with underscores for its dots and
// _response at the end.
constexpr const char* kDownloadNode = "alipay_open_app_alipaycert_download_response";

// Members are initialised in the order declared and each initialiser uses earlier ones: pki needs
// dir, gateway_file needs dir and pki, the two issued certificates need pki. Reordering them would
// read members not yet built.
struct Material {
    testing::TempDir dir;
    TCertPki pki = sandbox::EnsureCertPki(dir.path());
    // The client's gateway certificate file, kept apart: issuing writes over the sandbox's own.
    std::string gateway_file = WriteGatewayFile();
    TGatewayCert rotated = sandbox::IssueGatewayCert(pki);         // chains to the bundle
    TGatewayCert stranger = sandbox::IssueGatewayCert(pki, false); // does not
    // Runs while the struct is still being constructed, so it may use only dir and pki, not the
    // certificates declared after it.
    std::string WriteGatewayFile() const {
        testing::WriteFile(dir.File("gateway_first.pem"), pki.gateway.chain_pem);
        return dir.File("gateway_first.pem");
    }
};
// Built on the first call and shared by every test; the temporary folder therefore lasts until the
// program ends, and the paths handed to clients stay valid.
const Material& Certs() {
    static const Material material;
    return material;
}

// A gateway that answers each post with the next scripted answer, and records the posts.
class ScriptedTransport : public ITransport {
public:
    // Neither container has a lock, so posting and scripting must stay on one thread. In the
    // threaded test that is the main thread, while the other one only prepares.
    std::deque<std::string> answers;
    std::vector<std::string> bodies;
    std::string Post(const std::string&, const std::string&, const std::string& body) override {
        // Recorded before the script is looked at, so a post that fails for want of an answer
        // still counts in bodies.
        bodies.push_back(body);
        if (answers.empty()) {
            throw EAliPayError("no answer scripted");
        }
        // Copied out first, since pop_front destroys the element a reference would point to.
        std::string answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // The decoded form fields of post i.
    std::string Field(std::size_t i, const std::string& name) const {
        // A post that was never made throws from at(), and a body that is no form throws from
        // value() below, so either fails the test instead of passing as an empty field.
        const std::optional<TFormFields> fields = ParseForm(bodies.at(i));
        for (const auto& [field, value] : fields.value()) {
            if (field == name) {
                return value;
            }
        }
        // An absent field reads the same as an empty one; with duplicates the first wins.
        return {};
    }
};

// An answer as the gateway writes it, signed by the gateway certificate and naming it.
std::string Signed(const std::string& node_name, const TJson& node, const TGatewayCert& by) {
    // Key and SN are taken separately from the same struct, so a TGatewayCert built with one
    // certificate's key and another's SN yields an answer that names a certificate which did not
    // sign it.
    return sandbox::WriteAnswer(node_name, node, "utf-8", {by.key.get(), TDigest::Sha256, by.sn});
}
TJson QueryNode() {
    return TJson::parse(R"({"code":"10000","msg":"Success","trade_status":"TRADE_SUCCESS","out_trade_no":"A1"})");
}
// The text is encoded unchecked, which lets a case send content that is no certificate at all.
TJson DownloadNode(const std::string& chain_pem) {
    TJson node = TJson::parse(R"({"code":"10000","msg":"Success"})");
    node["alipay_cert_content"] = Base64Encode(chain_pem);
    return node;
}

class CertClientTest : public ::testing::Test {
protected:
    // Shared with the client, so a test can script answers and read bodies after the client is
    // built. Each test gets a new fixture and so starts with both empty.
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    const Material& certs = Certs();

    TCertificateTexts Texts() const {
        return {certs.pki.files.app_cert().string(), certs.gateway_file, certs.pki.files.root_bundle().string()};
    }
    // An empty private_key stands for the key file that belongs to the application certificate;
    // another path is passed only to provoke the mismatch.
    std::unique_ptr<TAliPay> MakeClient(const TCertificateTexts& texts, const std::string& private_key = {}) {
        return std::make_unique<TAliPay>("2021000000000002",
                                         private_key.empty() ? certs.pki.files.app_private_key().string() : private_key,
                                         texts, "utf-8", "RSA2", "1.0", TClientSettings{}, transport);
    }
    // Folds the three outcomes into one text: true, false or the error's message, so a failed
    // comparison shows the reason. Other exception types pass through and fail the test.
    std::string Query(TAliPay& client) {
        try {
            return client.query(kTimestamp, "A1", "") ? "true" : "false";
        } catch (const EAliPayError& e) {
            return e.what();
        }
    }
};

TEST_F(CertClientTest, SignsBothSnsAlongWithTheCommonParameters) {
    auto client = MakeClient(Texts());
    transport->answers = {Signed(kQueryNode, QueryNode(), certs.pki.gateway)};
    ASSERT_EQ(Query(*client), "true");
    const std::string& request = client->PayResult().request;
    // The parameters come in alphabetical order: alipay_root_cert_sn before app_cert_sn because l
    // sorts before p, and app_cert_sn before app_id because c sorts before i.
    const std::string expected_start = "alipay_root_cert_sn=" + certs.pki.root_sn +
                                       "&app_cert_sn=" + certs.pki.app_cert_sn +
                                       "&app_id=2021000000000002&biz_content=";
    EXPECT_EQ(request.substr(0, expected_start.size()), expected_start) << request;
    EXPECT_EQ(transport->Field(0, "app_cert_sn"), certs.pki.app_cert_sn);
    EXPECT_EQ(transport->Field(0, "alipay_root_cert_sn"), certs.pki.root_sn);
    // The signature covers everything before itself. Searching with the equals sign keeps
    // sign_type from matching, as it has an underscore there.
    const std::string content = request.substr(0, request.find("&sign="));
    EXPECT_TRUE(
        RsaVerify(certs.pki.app_public.get(), TDigest::Sha256, content, Base64Decode(transport->Field(0, "sign"))));
}

TEST_F(CertClientTest, TakesPemTextsAsWellAsFiles) {
    const TCertificateTexts texts{testing::ReadFile(Texts().app_cert), testing::ReadFile(Texts().gateway_cert),
                                  testing::ReadFile(Texts().root_cert)};
    auto client = MakeClient(texts);
    transport->answers = {Signed(kQueryNode, QueryNode(), certs.pki.gateway)};
    EXPECT_EQ(Query(*client), "true");
}

TEST_F(CertClientTest, VerifiesAnswersWithTheGatewayCertificatesKey) {
    auto client = MakeClient(Texts());
    // Signed by another key under the same SN: refused.
    const TGatewayCert impostor{TPKey(EVP_PKEY_dup(certs.rotated.key.get())), {}, certs.pki.gateway.sn};
    transport->answers = {Signed(kQueryNode, QueryNode(), impostor)};
    EXPECT_EQ(Query(*client), "验证签名失败！");
    // One post means the bad signature was final: the SN is one the client already holds, so there
    // is nothing to download.
    EXPECT_EQ(transport->bodies.size(), 1u);
}

// Each exchange's two events, with its id: "before <method> <id>", "end <id> <code>".
class EventLog : public IExchangeObserver {
public:
    std::vector<std::string> events;
    void BeforeSend(const TExchangeRequest& request) override {
        events.push_back("before " + std::string(request.operation.method) + " " + std::to_string(request.exchange_id));
    }
    void AfterExchange(const TExchangeEnd& end) override {
        events.push_back("end " + std::to_string(end.exchange_id) + " " + MemberAsText(end.answer, "code"));
    }
};

TEST_F(CertClientTest, FetchesARotatedGatewayCertificateAndKeepsIt) {
    auto client = MakeClient(Texts());
    auto log = std::make_shared<EventLog>();
    client->SetObserver(log);
    transport->answers = {Signed(kQueryNode, QueryNode(), certs.rotated),
                          Signed(kDownloadNode, DownloadNode(certs.rotated.chain_pem), certs.rotated)};
    ASSERT_EQ(Query(*client), "true");
    ASSERT_EQ(transport->bodies.size(), 2u);
    EXPECT_EQ(transport->Field(1, "method"), "alipay.open.app.alipaycert.download");
    EXPECT_EQ(transport->Field(1, "biz_content"), R"({"alipay_cert_sn":")" + certs.rotated.sn + R"("})");
    // What the caller sees is the operation's exchange, not the download's.
    EXPECT_NE(client->PayResult().response.find(kQueryNode), std::string::npos);
    EXPECT_EQ(client->PayResult().request.find("alipaycert"), std::string::npos);
    // The download is an exchange of its own, ended before the query's answer is verified.
    ASSERT_EQ(log->events.size(), 4u);
    const std::string query_id = log->events[0].substr(log->events[0].rfind(' ') + 1);
    const std::string download_id = log->events[1].substr(log->events[1].rfind(' ') + 1);
    EXPECT_NE(query_id, download_id);
    EXPECT_EQ(log->events, (std::vector<std::string>{"before alipay.trade.query " + query_id,
                                                     "before alipay.open.app.alipaycert.download " + download_id,
                                                     "end " + download_id + " 10000", "end " + query_id + " 10000"}));

    // Kept: the next answer by the new certificate needs no download, and the first one still counts.
    transport->answers = {Signed(kQueryNode, QueryNode(), certs.rotated),
                          Signed(kQueryNode, QueryNode(), certs.pki.gateway)};
    EXPECT_EQ(Query(*client), "true");
    EXPECT_EQ(Query(*client), "true");
    EXPECT_EQ(transport->bodies.size(), 4u);
}

// The client's signer on one thread while Run uses the client on another, fetching and keeping
// a rotated gateway certificate and signing its download meanwhile: every call prepared is the
// one signed by a client of its own (the sanitizer builds watch the memory).
TEST_F(CertClientTest, PreparesBesideARunThatFetchesACertificate) {
    constexpr int kCalls = 60;
    auto args = [](int i) { return TQueryArgs{.timestamp = kTimestamp, .out_trade_no = "C" + std::to_string(i)}; };
    auto reference = MakeClient(Texts());
    std::vector<std::string> expected;
    for (int i = 0; i < kCalls; ++i) {
        expected.push_back(reference->Prepare(args(i)).request());
    }

    auto client = MakeClient(Texts());
    std::atomic<int> signed_count{0};
    std::vector<std::string> prepared;
    std::thread signer([&, by = client->Signer()] {
        for (int i = 0; i < kCalls; ++i) {
            prepared.push_back(by->Prepare(args(i)).request());
            ++signed_count;
        }
    });
    while (signed_count == 0) {
        std::this_thread::yield();
    }
    transport->answers = {Signed(kQueryNode, QueryNode(), certs.rotated),
                          Signed(kDownloadNode, DownloadNode(certs.rotated.chain_pem), certs.rotated)};
    EXPECT_EQ(Query(*client), "true");
    const bool overlapped = signed_count < kCalls;
    // Queries answered by either certificate until the signer is done (at most 10,000).
    for (int i = 0; i < 10000 && signed_count < kCalls; ++i) {
        transport->answers = {Signed(kQueryNode, QueryNode(), i % 2 ? certs.rotated : certs.pki.gateway)};
        EXPECT_EQ(Query(*client), "true");
    }
    signer.join();
    EXPECT_TRUE(overlapped) << "the download ended after every call was signed";
    EXPECT_EQ(prepared, expected);
    EXPECT_EQ(transport->Field(1, "method"), "alipay.open.app.alipaycert.download");
}

// Answers signed by a certificate that is not the gateway's, each with the download that brings
// it, as someone holding its key would write them.
struct Forgeries {
    const Material& certs = Certs();
    TX509Handle gateway_cert = std::move(ParseCertificates(certs.pki.gateway.chain_pem).front());
    // The application's own certificate, issued by the same CA, and its key.
    TGatewayCert app{LoadKey(TKeyKind::Private, certs.pki.files.app_private_key().string()),
                     testing::ReadFile(certs.pki.files.app_cert().string()), certs.pki.app_cert_sn};
    // The issuing CA's certificate and key.
    TGatewayCert issuer{TPKey(EVP_PKEY_dup(certs.pki.issuer_key.get())), CertificatePem(certs.pki.issuer.get()),
                        CertificateSn(certs.pki.issuer.get())};
    TGatewayCert gateway_named_ca = Issued({.ca = true});
    TGatewayCert gateway_named_key_cert_sign = Issued({.key_cert_sign = true});
    TGatewayCert expired = Issued({.valid_from_seconds = -60L * 86400, .valid_until_seconds = -86400});
    TGatewayCert not_yet_valid = Issued({.valid_from_seconds = 86400});

    // A certificate with the gateway's subject issued by the platform's CA, with a key of its own.
    TGatewayCert Issued(testing::CertificatePlan plan) const {
        plan.subject_of = gateway_cert.get();
        TPKey key(EVP_PKEY_dup(certs.stranger.key.get()));
        const std::string pem =
            testing::IssueCertificatePem(plan, key.get(), certs.pki.issuer.get(), certs.pki.issuer_key.get());
        const std::string sn = CertificateSn(ParseCertificates(pem).front().get());
        return {std::move(key), pem + CertificatePem(certs.pki.issuer.get()), sn};
    }
};
const Forgeries& Forged() {
    static const Forgeries forgeries;
    return forgeries;
}

// A downloaded certificate replaces the gateway's only when it is the gateway's own: anything
// else is refused as a bad signature, with the reason in the detail, and nothing is kept.
TEST_F(CertClientTest, RefusesADownloadedCertificateThatIsNotTheGateways) {
    const Forgeries& forged = Forged();
    // The rotated certificate's file with padding to 3 MB of content.
    std::string padded = certs.rotated.chain_pem;
    padded.resize(2250000, '\n');
    const struct {
        const char* what;
        const TGatewayCert& signer;
        std::string content; // alipay_cert_content of the download's answer
        std::string reason;  // a part of the detail
    } cases[] = {
        {"an application's own certificate", forged.app, Base64Encode(forged.app.chain_pem),
         "不是支付宝公钥证书的主体"},
        {"the issuing CA's certificate", forged.issuer, Base64Encode(forged.issuer.chain_pem), "是CA证书"},
        {"the gateway's name on a CA certificate", forged.gateway_named_ca,
         Base64Encode(forged.gateway_named_ca.chain_pem), "是CA证书"},
        {"the gateway's name with keyCertSign", forged.gateway_named_key_cert_sign,
         Base64Encode(forged.gateway_named_key_cert_sign.chain_pem), "是CA证书"},
        {"expired", forged.expired, Base64Encode(forged.expired.chain_pem), "不在有效期内"},
        {"not yet valid", forged.not_yet_valid, Base64Encode(forged.not_yet_valid.chain_pem), "不在有效期内"},
        {"3 MB of content", certs.rotated, Base64Encode(padded), "大于64 KiB"},
        {"not chaining to the bundle", certs.stranger, Base64Encode(certs.stranger.chain_pem),
         "下载的证书不能由支付宝根证书验证"},
        {"another SN than the one named", certs.rotated, Base64Encode(certs.pki.gateway.chain_pem),
         "下载的证书SN为" + certs.pki.gateway.sn},
        {"no certificate in the content", certs.rotated, Base64Encode("no certificate"), "下载的内容不是证书"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = MakeClient(Texts());
        transport->bodies.clear();
        TJson download = TJson::parse(R"({"code":"10000","msg":"Success"})");
        download["alipay_cert_content"] = c.content;
        transport->answers = {Signed(kQueryNode, QueryNode(), c.signer), Signed(kDownloadNode, download, c.signer)};
        try {
            client->query(kTimestamp, "A1", "");
            ADD_FAILURE() << "accepted";
        } catch (const EAliPayError& e) {
            EXPECT_EQ(std::string(e.what()), "验证签名失败！");
            EXPECT_EQ(e.kind(), TErrorKind::BadSignature);
            EXPECT_NE(e.detail().find(c.reason), std::string::npos) << e.detail();
        }
        EXPECT_EQ(transport->bodies.size(), 2u);
        EXPECT_TRUE(client->LastAnswer().is_null());
        EXPECT_EQ(client->CertificateSns().gateway_cert_sn, certs.pki.gateway.sn);
    }
}

TEST_F(CertClientTest, SaysWhyAGatewayCertificateCouldNotBeHad) {
    const std::string advice = "请到支付宝开放平台下载新的支付宝公钥证书";
    const TJson refused = TJson::parse(R"({"code":"40004","msg":"Business Failed","sub_code":"CERT_NOT_EXIST",)"
                                       R"("sub_msg":"支付宝公钥证书不存在"})");
    // Signed with a key that is not the downloaded certificate's, though naming it.
    const TGatewayCert forged{TPKey(EVP_PKEY_dup(certs.stranger.key.get())), {}, certs.rotated.sn};
    const struct {
        const char* what;
        std::vector<std::string> downloads; // the answers to the download request
        std::string reason;                 // a part of the message
    } cases[] = {
        {"the download refused",
         {Signed(kDownloadNode, refused, certs.pki.gateway)},
         "支付宝公钥证书不存在(CERT_NOT_EXIST)"},
        {"the download unanswered", {}, "no answer scripted"},
        {"the download's own signature broken",
         {Signed(kDownloadNode, DownloadNode(certs.rotated.chain_pem), forged)},
         "验证签名失败！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = MakeClient(Texts());
        transport->bodies.clear();
        transport->answers = {Signed(kQueryNode, QueryNode(), certs.rotated)};
        transport->answers.insert(transport->answers.end(), c.downloads.begin(), c.downloads.end());
        const std::string message = Query(*client);
        EXPECT_NE(message.find(certs.rotated.sn), std::string::npos) << message;
        EXPECT_NE(message.find(advice), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_TRUE(client->LastAnswer().is_null());
    }
}

TEST_F(CertClientTest, ConstructionSaysWhichCertificateAndWhatIsWrong) {
    testing::TempDir dir;
    const std::string key_file = testing::TestKeys().app.public_file;
    const std::string stranger_file = dir.File("stranger.pem");
    testing::WriteFile(stranger_file, certs.stranger.chain_pem);
    // A readable bundle holding just one root, which is not RSA-signed, so the refusal concerns
    // the kind of root and not the file.
    const std::string ec_only = dir.File("ec_root.pem");
    testing::WriteFile(ec_only, CertificatePem(certs.pki.roots[1].get()));
    // Each case spoils one input of this valid set, so the message can only come from that one.
    const TCertificateTexts good = Texts();
    const struct {
        const char* what;
        TCertificateTexts texts;
        std::string private_key;
        std::string message;
    } cases[] = {
        {"app cert is a key",
         {key_file, good.gateway_cert, good.root_cert},
         {},
         "【App_Cert应用公钥证书】文件 " + key_file + " 不是证书"},
        {"gateway cert missing",
         {good.app_cert, dir.File("none.pem"), good.root_cert},
         {},
         "【Alipay_Cert支付宝公钥证书】找不到证书文件 " + dir.File("none.pem")},
        {"root bundle empty", {good.app_cert, good.gateway_cert, ""}, {}, "【Root_Cert支付宝根证书】证书为空"},
        {"root bundle without an RSA root",
         {good.app_cert, good.gateway_cert, ec_only},
         {},
         "【Root_Cert支付宝根证书】文件 " + ec_only + " 中没有RSA签名的根证书"},
        {"gateway cert not chaining",
         {good.app_cert, stranger_file, good.root_cert},
         {},
         "【Alipay_Cert支付宝公钥证书】文件 " + stranger_file + " 不能由支付宝根证书验证："},
        {"app cert of another key", good, testing::TestKeys().app.private_file,
         "【App_Cert应用公钥证书】文件 " + good.app_cert + " 的公钥与应用私钥不匹配"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Stays in place if construction succeeds, so a missing refusal fails the comparison.
        std::string message = "(nothing thrown)";
        try {
            MakeClient(c.texts, c.private_key);
        } catch (const EAliPayError& e) {
            message = e.what();
        }
        // Only the start is compared: the chaining message ends in a colon, and the detail after
        // it is left open.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
    }
}

} // namespace
} // namespace f2fpay
