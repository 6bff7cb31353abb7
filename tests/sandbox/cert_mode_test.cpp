// Applications in certificate mode, through raw requests: the SN checks with the gateway's
// error codes, alipay_cert_sn on the answers, the certificate download, the rotation of the
// gateway certificate and applications registered with --cert-app.
#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Certificates.h"
#include "Charset.h"
#include "Clock.h"
#include "Journal.h"
#include "Recorder.h"
#include "SharedSandbox.h"

namespace f2fpay::sandbox_tests {
namespace {

class CertMode : public SharedSandbox<> {
protected:
    static void SetUpTestSuite() {
        // A further application whose certificate is issued outside the sandbox.
        extra_dir_ = std::filesystem::temp_directory_path() / ("f2fpay-certmode-" + std::to_string(::getpid()));
        std::filesystem::create_directories(extra_dir_);
        const auto [key, cert] = MakeOutsideCert(extra_dir_.string(), "extra");
        ASSERT_FALSE(cert.empty());
        Start({"--cert-app", std::string(kExtraApp) + "=" + cert});
        cert_app_key_ = LoadKey(TKeyKind::Private, File("cert_app_private.pem"));
        extra_key_ = LoadKey(TKeyKind::Private, key);
        extra_cert_sn_ = CertificateSn(LoadCertificates(cert).front().get());
    }
    static void TearDownTestSuite() {
        SharedSandbox::TearDownTestSuite();
        cert_app_key_.reset();
        extra_key_.reset();
        std::filesystem::remove_all(extra_dir_);
    }

    static constexpr const char* kCertApp = "2021000000000002";
    static constexpr const char* kExtraApp = "2021000000000888";

    static std::string File(const std::string& name) { return sandbox().dir() + "/" + name; }
    static std::string Sn(const std::string& file) { return CertificateSn(LoadCertificates(File(file)).front().get()); }
    static std::string RootSn() { return RootCertSn(LoadCertificates(File("alipay_root_cert.pem"))); }

    // A query of app for an order that does not exist, with the two SN parameters when not empty.
    static TFormFields Query(const std::string& app_id, const std::string& app_cert_sn, const std::string& root_sn,
                             const std::string& charset = "utf-8") {
        TFormFields params =
            CommonParams(app_id, "alipay.trade.query", R"({"out_trade_no":")" + NewNumber("CM") + R"("})", charset);
        params.insert(params.begin(), {{"alipay_root_cert_sn", root_sn}, {"app_cert_sn", app_cert_sn}});
        return params;
    }
    struct Answer {
        TGatewayAnswer answer;
        TJson json;
        std::string CertSn() const { return Member(json, "alipay_cert_sn"); }
    };
    static Answer Post(const TFormFields& params, EVP_PKEY* key, const std::string& charset = "utf-8") {
        const THttpAnswer http = PostRaw(sandbox(), "/gateway.do", SignedBody(params, key, charset),
                                         "application/x-www-form-urlencoded;charset=" + charset);
        EXPECT_TRUE(http.answered) << http.error;
        EXPECT_EQ(http.status, 200) << http.body;
        return {ReadAnswer(http.body, charset), TJson::parse(FromCharsetBytes(http.body, charset), nullptr, false)};
    }
    // The public key of the gateway certificate file's first certificate.
    static TPKey GatewayCertKey() {
        return TPKey(X509_get_pubkey(LoadCertificates(File("alipay_cert_public_key.pem")).front().get()));
    }
    static Answer Download(const std::string& sn) {
        TFormFields params = Query(kCertApp, Sn("app_cert_public_key.pem"), RootSn());
        for (auto& [name, value] : params) {
            if (name == "method") {
                value = "alipay.open.app.alipaycert.download";
            } else if (name == "biz_content") {
                value = R"({"alipay_cert_sn":")" + sn + R"("})";
            }
        }
        return Post(params, cert_app_key_.get());
    }

    static std::unique_ptr<TAliPay> MakeCertClient(const std::string& charset = "utf-8") {
        TClientSettings settings;
        settings.gateway_url = sandbox().gateway_url();
        settings.ca_file = sandbox().ca_file();
        settings.total_timeout = std::chrono::seconds(20);
        return std::make_unique<TAliPay>(kCertApp, File("cert_app_private.pem"),
                                         TCertificateTexts{File("app_cert_public_key.pem"),
                                                           File("alipay_cert_public_key.pem"),
                                                           File("alipay_root_cert.pem")},
                                         charset, "RSA2", "1.0", settings);
    }

    inline static std::filesystem::path extra_dir_;
    inline static TPKey cert_app_key_;
    inline static TPKey extra_key_;
    inline static std::string extra_cert_sn_;
};

TEST_F(CertMode, ChecksBothSnsWithTheGatewaysCodes) {
    const std::string app_sn = Sn("app_cert_public_key.pem");
    const std::string root_sn = RootSn();
    const struct {
        const char* what;
        std::string app_cert_sn, root_sn, code, sub_code;
    } cases[] = {
        {"both right", app_sn, root_sn, "40004", "ACQ.TRADE_NOT_EXIST"},
        {"root SN of another bundle", app_sn, "0123456789abcdef0123456789abcdef", "40002",
         "isv.invalid-alipay-root-cert-sn"},
        {"root SN with the EC root too", app_sn, root_sn + "_" + Sn("alipay_root_cert.pem"), "40002",
         "isv.invalid-alipay-root-cert-sn"},
        {"no root SN", app_sn, "", "40002", "isv.invalid-alipay-root-cert-sn"},
        {"another application's SN", Sn("alipay_cert_public_key.pem"), root_sn, "40002", "isv.invalid-app-cert-sn"},
        {"no application SN", "", root_sn, "40001", "isv.missing-app-cert-sn"},
    };
    const TPKey gateway_cert_key = GatewayCertKey();
    for (const auto& c : cases) {
        for (const std::string charset : {"utf-8", "gbk"}) {
            SCOPED_TRACE(std::string(c.what) + " " + charset);
            const Answer answer =
                Post(Query(kCertApp, c.app_cert_sn, c.root_sn, charset), cert_app_key_.get(), charset);
            EXPECT_EQ(answer.answer.Code(), c.code) << answer.json.dump();
            EXPECT_EQ(answer.answer.SubCode(), c.sub_code);
            // Refusals too are signed by the gateway certificate and name it.
            EXPECT_EQ(answer.CertSn(), Sn("alipay_cert_public_key.pem"));
            EXPECT_TRUE(SignatureHolds(answer.answer, gateway_cert_key.get(), "RSA2"));
        }
    }
}

TEST_F(CertMode, PublicKeyApplicationsStayAsTheyWere) {
    const Answer plain = Post(Query(sandbox().app_id(), "", ""), app_key());
    EXPECT_EQ(plain.answer.SubCode(), "ACQ.TRADE_NOT_EXIST");
    EXPECT_FALSE(plain.json.contains("alipay_cert_sn")) << plain.json.dump();
    EXPECT_TRUE(SignatureHolds(plain.answer, gateway_key(), "RSA2"));
    // An application in public key mode that sends an application certificate's SN.
    const Answer mixed = Post(Query(sandbox().app_id(), Sn("app_cert_public_key.pem"), RootSn()), app_key());
    EXPECT_EQ(mixed.answer.SubCode(), "isv.app-cert-not-exist");
}

TEST_F(CertMode, RegistersFurtherApplicationsByTheirCertificate) {
    EXPECT_EQ(Post(Query(kExtraApp, extra_cert_sn_, RootSn()), extra_key_.get()).answer.SubCode(),
              "ACQ.TRADE_NOT_EXIST");
    EXPECT_EQ(Post(Query(kExtraApp, Sn("app_cert_public_key.pem"), RootSn()), extra_key_.get()).answer.SubCode(),
              "isv.invalid-app-cert-sn");
}

TEST_F(CertMode, DownloadsAndRotatesTheGatewayCertificate) {
    const std::string first_sn = Sn("alipay_cert_public_key.pem");
    const std::string first_file = File("alipay_cert_public_key.pem");
    const std::string first_pem = CertificatePem(LoadCertificates(first_file).front().get());

    const Answer download = Download(first_sn);
    EXPECT_EQ(download.answer.Code(), "10000") << download.json.dump();
    const TCertificateList downloaded =
        ParseCertificates(Base64Decode(Member(download.answer.node, "alipay_cert_content")));
    ASSERT_EQ(downloaded.size(), 2u); // the certificate and its issuer
    EXPECT_EQ(CertificatePem(downloaded[0].get()), first_pem);
    EXPECT_EQ(Download("00000000000000000000000000000000").answer.Code(), "40004");

    sandbox().RotateGatewayCert();
    const std::string new_sn = Sn("alipay_cert_public_key.pem"); // the file holds the new certificate
    EXPECT_NE(new_sn, first_sn);
    const Answer after = Post(Query(kCertApp, Sn("app_cert_public_key.pem"), RootSn()), cert_app_key_.get());
    EXPECT_EQ(after.CertSn(), new_sn);
    const TPKey new_key = GatewayCertKey();
    EXPECT_TRUE(SignatureHolds(after.answer, new_key.get(), "RSA2"));
    const TCertificateList rotated =
        ParseCertificates(Base64Decode(Member(Download(new_sn).answer.node, "alipay_cert_content")));
    ASSERT_FALSE(rotated.empty());
    EXPECT_EQ(ChainFailure(rotated, LoadCertificates(File("alipay_root_cert.pem"))), "");
    // The old certificate stays downloadable.
    EXPECT_EQ(Download(first_sn).answer.Code(), "10000");

    // An untrusted one: named and served, but chaining to no root of the bundle.
    sandbox().RotateGatewayCert(true);
    const std::string untrusted_sn =
        Post(Query(kCertApp, Sn("app_cert_public_key.pem"), RootSn()), cert_app_key_.get()).CertSn();
    EXPECT_NE(untrusted_sn, new_sn);
    const TCertificateList untrusted =
        ParseCertificates(Base64Decode(Member(Download(untrusted_sn).answer.node, "alipay_cert_content")));
    ASSERT_FALSE(untrusted.empty());
    EXPECT_EQ(CertificateSn(untrusted[0].get()), untrusted_sn);
    EXPECT_NE(ChainFailure(untrusted, LoadCertificates(File("alipay_root_cert.pem"))), "");
    EXPECT_EQ(Sn("alipay_cert_public_key.pem"), new_sn); // nothing written
    sandbox().RotateGatewayCert();
}

// TAliPay in certificate mode against the sandbox.
class CertClient : public CertMode, public ::testing::WithParamInterface<std::string> {};

TEST_P(CertClient, RunsEveryOperationThroughATradesLife) {
    auto client = MakeCertClient(GetParam());
    const std::string paid = NewNumber("CP");
    ASSERT_TRUE(client->Pay(PayArgs(paid, "66.60", "证书模式：乌龙茶"))) << client->PayResult().response;
    EXPECT_EQ(Member(client->LastAnswer(), "total_amount"), "66.60");
    EXPECT_NE(client->PayResult().request.find("app_cert_sn=" + client->CertificateSns().app_cert_sn),
              std::string::npos);
    ASSERT_TRUE(client->query(Now(), paid, ""));
    EXPECT_EQ(Member(client->LastAnswer(), "trade_status"), "TRADE_SUCCESS");
    TRefundArgs refund = RefundArgs(paid, "10.00", NewNumber("CR"));
    refund.refund_reason = "顾客退货";
    ASSERT_TRUE(client->refund(refund));
    ASSERT_TRUE(client->fastpay_refund_query(Now(), paid, "", refund.out_request_no));
    EXPECT_EQ(Member(client->LastAnswer(), "refund_amount"), "10.00");
    // A refunded trade cannot be cancelled; a fresh one can.
    EXPECT_TRUE(
        EndingOf([&] { return client->cancel(Now(), paid, ""); }).RefusedWith("ACQ.REASON_TRADE_REFUND_FEE_ERR"));
    const std::string cancelled = NewNumber("CC");
    ASSERT_TRUE(client->Pay(PayArgs(cancelled, "1.00", "证书模式：撤销")));
    ASSERT_TRUE(client->cancel(Now(), cancelled, ""));

    const std::string scanned = NewNumber("CQ");
    ASSERT_TRUE(client->precreate(PrecreateArgs(scanned, "8.80", "证书模式：扫码")));
    sandbox().BuyerPays(Member(client->LastAnswer(), "qr_code"));
    ASSERT_TRUE(client->query(Now(), scanned, ""));
    EXPECT_EQ(Member(client->LastAnswer(), "trade_status"), "TRADE_SUCCESS");

    const std::string waiting = NewNumber("CW");
    ASSERT_TRUE(client->precreate(PrecreateArgs(waiting, "1.00")));
    sandbox().BuyerScans(Member(client->LastAnswer(), "qr_code"));
    ASSERT_TRUE(client->close(Now(), waiting, ""));
}

INSTANTIATE_TEST_SUITE_P(Charset, CertClient, ::testing::Values("utf-8", "gbk"));

TEST_F(CertMode, TheClientPicksUpARotatedGatewayCertificate) {
    auto client = MakeCertClient();
    const std::string first_sn = client->CertificateSns().gateway_cert_sn;
    sandbox().RotateGatewayCert();
    const std::string query_order = NewNumber("CX");
    EXPECT_EQ(FailureOf([&] { client->query(Now(), query_order, ""); }), "交易不存在(ACQ.TRADE_NOT_EXIST)");
    EXPECT_NE(client->CertificateSns().gateway_cert_sn, first_sn);
    EXPECT_EQ(client->CertificateSns().gateway_cert_sn, Sn("alipay_cert_public_key.pem"));
    // What the caller sees is the query's exchange.
    EXPECT_NE(client->PayResult().response.find("alipay_trade_query_response"), std::string::npos);
    EXPECT_TRUE(client->Pay(PayArgs(NewNumber("CY"), "1.00")));
}

TEST_F(CertMode, TheClientRefusesARotatedCertificateThatDoesNotChain) {
    auto client = MakeCertClient();
    auto journal = std::make_shared<journal::TJournal>((extra_dir_ / "refusal-journal.sqlite").string());
    client->SetObserver(std::make_shared<journal::TRecorder>(journal));
    sandbox().RotateGatewayCert(true);
    const TEnding refused = EndingOf([&] { return client->Pay(PayArgs(NewNumber("CZ"), "1.00")); });
    sandbox().RotateGatewayCert();
    EXPECT_EQ(refused.kind, TErrorKind::BadSignature) << refused;
    EXPECT_TRUE(refused.may_have_reached); // the payment itself was sent; its answer is what was refused
    // Refused as any bad signature; the detail names the certificate's fault.
    EXPECT_EQ(refused.message, "验证签名失败！");
    EXPECT_NE(refused.detail.find("下载的证书不能由支付宝根证书验证"), std::string::npos) << refused.detail;
    EXPECT_TRUE(client->LastAnswer().is_null());
    // The journal's rows, the download's and the payment's, say why.
    const std::vector<journal::TRow> rows = journal->History();
    ASSERT_EQ(rows.size(), 2u);
    for (const journal::TRow& row : rows) {
        SCOPED_TRACE(row.operation);
        EXPECT_EQ(row.state, journal::EState::Unknown);
        EXPECT_NE(row.error.find("验证签名失败！"), std::string::npos) << row.error;
        EXPECT_NE(row.error.find("下载的证书不能由支付宝根证书验证"), std::string::npos) << row.error;
    }
}

// A payment whose answer is signed by a rotated gateway certificate, through the journal: the
// download is a row of its own, and the payment's row is the payment's.
TEST_F(CertMode, TheJournalKeepsThePaymentAndTheDownloadApart) {
    const std::string journal_path = (extra_dir_ / "rotation-journal.sqlite").string();
    auto journal = std::make_shared<journal::TJournal>(journal_path);
    auto client = MakeCertClient(); // with the gateway certificate before the rotation
    client->SetObserver(std::make_shared<journal::TRecorder>(journal));
    sandbox().RotateGatewayCert();
    const std::string order = NewNumber("CJ");
    ASSERT_TRUE(client->Pay(PayArgs(order, "12.34"))) << client->PayResult().response;

    const std::vector<journal::TRow> rows = journal->History();
    ASSERT_EQ(rows.size(), 2u);
    int payments = 0;
    int downloads = 0;
    for (const journal::TRow& row : rows) {
        SCOPED_TRACE(row.operation);
        EXPECT_EQ(row.state, journal::EState::Answered) << row.error;
        EXPECT_EQ(row.code, "10000");
        EXPECT_FALSE(row.unsettled);
        if (row.operation == "alipay.trade.pay") {
            ++payments;
            EXPECT_EQ(row.out_trade_no, order);
            EXPECT_NE(row.answer.find("alipay_trade_pay_response"), std::string::npos);
        } else if (row.operation == "alipay.open.app.alipaycert.download") {
            ++downloads;
        }
    }
    EXPECT_EQ(payments, 1);
    EXPECT_EQ(downloads, 1);
    const journal::TDayTotals totals = journal->Totals(journal::LocalDay(std::chrono::system_clock::now()));
    EXPECT_EQ(totals.payment_count, 1);
    EXPECT_EQ(totals.payment_cents, 1234);
    EXPECT_TRUE(journal->Unsettled().empty());
}

} // namespace
} // namespace f2fpay::sandbox_tests
