// Costs of the client's parts against one whole exchange with a loopback TLS server.
// Run: f2fpay_bench_client --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "AliPay.h"
#include "AnswerReader.h"
#include "FakeTransport.h"
#include "FormCodec.h"
#include "Keys.h"
#include "RequestBuilder.h"
#include "SignatureCodec.h"
#include "TestPki.h"

namespace f2fpay {
namespace {

using testing::TestKeys;

constexpr const char* kTimestamp = "2024-01-31 23:59:59";
constexpr const char* kNode = R"({"code":"10000","msg":"Success","buyer_logon_id":"159****5620",)"
                              R"("buyer_pay_amount":"88.88","out_trade_no":"20240131235959001",)"
                              R"("send_pay_date":"2024-01-31 23:59:59","total_amount":"88.88",)"
                              R"("trade_no":"2024013122001456781000123456","trade_status":"TRADE_SUCCESS"})";

const TPKey& AppKey() {
    static const TPKey key = LoadKey(TKeyKind::Private, TestKeys().app.private_file);
    return key;
}

const TPKey& GatewayKey() {
    static const TPKey key = LoadKey(TKeyKind::Private, TestKeys().gateway.private_file);
    return key;
}

const TPKey& GatewayPublicKey() {
    static const TPKey key = LoadKey(TKeyKind::Public, TestKeys().gateway.public_file);
    return key;
}

std::string SignedAnswer() {
    return std::string(R"({"alipay_trade_query_response":)") + kNode + R"(,"sign":")" +
           Base64Encode(RsaSign(GatewayKey().get(), TDigest::Sha256, kNode)) + R"("})";
}

std::string BizContent() {
    return BuildBizContent({{"out_trade_no", "20240131235959001"}, {"trade_no", "2024013122001456781000123456"}});
}

std::string SignContentText() {
    return BuildSignContent({{"app_id", "2021000000000001"},
                             {"biz_content", BizContent()},
                             {"charset", "utf-8"},
                             {"method", "alipay.trade.query"},
                             {"sign_type", "RSA2"},
                             {"timestamp", kTimestamp},
                             {"version", "1.0"}});
}

void BM_SignRsa(benchmark::State& state) {
    const std::string content = SignContentText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Base64Encode(RsaSign(AppKey().get(), TDigest::Sha1, content)));
    }
}
BENCHMARK(BM_SignRsa);

void BM_SignRsa2(benchmark::State& state) {
    const std::string content = SignContentText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Base64Encode(RsaSign(AppKey().get(), TDigest::Sha256, content)));
    }
}
BENCHMARK(BM_SignRsa2);

void BM_Verify(benchmark::State& state) {
    const std::string signature = RsaSign(GatewayKey().get(), TDigest::Sha256, kNode);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RsaVerify(GatewayPublicKey().get(), TDigest::Sha256, kNode, signature));
    }
}
BENCHMARK(BM_Verify);

// Everything of a request but the signature: biz_content, sign content, form body.
void BM_BuildRequestUnsigned(benchmark::State& state) {
    const std::string sign = Base64Encode(RsaSign(AppKey().get(), TDigest::Sha256, SignContentText()));
    for (auto _ : state) {
        const std::string biz = BizContent();
        const std::string content = BuildSignContent({{"app_id", "2021000000000001"},
                                                      {"biz_content", biz},
                                                      {"charset", "utf-8"},
                                                      {"method", "alipay.trade.query"},
                                                      {"sign_type", "RSA2"},
                                                      {"timestamp", kTimestamp},
                                                      {"version", "1.0"}});
        const std::string request = content + "&sign=" + sign;
        benchmark::DoNotOptimize(EncodeForm({{"app_id", "2021000000000001"},
                                             {"biz_content", biz},
                                             {"charset", "utf-8"},
                                             {"method", "alipay.trade.query"},
                                             {"sign", sign},
                                             {"sign_type", "RSA2"},
                                             {"timestamp", kTimestamp},
                                             {"version", "1.0"}}));
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(BM_BuildRequestUnsigned);

// A whole request through TAliPay: checks, biz_content, sign content, signature and form, with a
// transport that answers blank.
void BM_BuildRequest(benchmark::State& state) {
    auto transport = std::make_shared<testing::FakeTransport>();
    TAliPay client("2021000000000001", TestKeys().app.private_file, TestKeys().gateway.public_file, "utf-8", "RSA2",
                   "1.0", {}, transport);
    for (auto _ : state) {
        transport->calls.clear();
        benchmark::DoNotOptimize(client.query(kTimestamp, "20240131235959001", "2024013122001456781000123456"));
    }
}
BENCHMARK(BM_BuildRequest);

// Reading one signed answer: parse, find the node as sent, verify, read the code.
void BM_ReadAndVerifyAnswer(benchmark::State& state) {
    const std::string answer = SignedAnswer();
    for (auto _ : state) {
        const TJson root = TJson::parse(answer);
        const TJson& node = root.at("alipay_trade_query_response");
        const auto raw = RawTopLevelMembers(answer, "alipay_trade_query_response");
        const bool ok = RsaVerify(GatewayPublicKey().get(), TDigest::Sha256, std::string(raw.at(0)),
                                  Base64Decode(MemberAsText(root, "sign")));
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(MemberAsText(node, "code"));
    }
}
BENCHMARK(BM_ReadAndVerifyAnswer);

// The re-encoded verification text, for answers whose node bytes do not verify as sent.
void BM_VerificationText(benchmark::State& state) {
    const TJson node = TJson::parse(kNode);
    for (auto _ : state) {
        benchmark::DoNotOptimize(VerificationText(node));
    }
}
BENCHMARK(BM_VerificationText);

// One whole query over HTTPS to a loopback TLS server, on a new connection with its handshake
// each time (keep_alive off) or on the connection kept from the call before.
void LoopbackExchange(benchmark::State& state, bool keep_alive) {
    static const testing::TempDir dir;
    static const testing::TestPki pki = testing::MakeTestPki(dir);
    const std::string answer = SignedAnswer();
    testing::TlsServer server(pki.server_cert, pki.server_key,
                              [&answer](const httplib::Request&, httplib::Response& response) {
                                  response.set_content(answer, "application/json;charset=utf-8");
                              });
    TAliPay client("2021000000000001", TestKeys().app.private_file, TestKeys().gateway.public_file, "utf-8", "RSA2",
                   "1.0", {.gateway_url = server.Url(), .ca_file = pki.ca_file, .keep_alive = keep_alive});
    for (auto _ : state) {
        if (!client.query(kTimestamp, "20240131235959001", "2024013122001456781000123456")) {
            state.SkipWithError("blank answer");
            break;
        }
    }
}
void BM_LoopbackExchange(benchmark::State& state) {
    LoopbackExchange(state, false);
}
BENCHMARK(BM_LoopbackExchange)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_LoopbackExchangeKeptAlive(benchmark::State& state) {
    LoopbackExchange(state, true);
}
BENCHMARK(BM_LoopbackExchangeKeptAlive)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace f2fpay

BENCHMARK_MAIN();
