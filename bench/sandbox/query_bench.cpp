// Throughput of one sandbox process answering alipay.trade.query to keep-alive HTTPS
// clients, each posting the same pre-signed request body for a paid trade.
#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "GatewayTestKit.h"

namespace f2fpay::sandbox_tests {
namespace {

struct TTarget {
    int port = 0;
    std::string ca_file;
    std::string body;
};
TTarget* target = nullptr;

void QueryAnswers(benchmark::State& state) {
    httplib::SSLClient http("127.0.0.1", target->port);
    http.set_ca_cert_path(target->ca_file.c_str());
    http.enable_server_certificate_verification(true);
    http.set_keep_alive(true);
    http.set_tcp_nodelay(true);
    http.set_connection_timeout(10);
    http.set_read_timeout(30);
    for (auto _ : state) {
        auto answer = http.Post("/gateway.do", target->body, "application/x-www-form-urlencoded;charset=utf-8");
        if (!answer || answer->status != 200) {
            state.SkipWithError(answer ? "HTTP status other than 200" : "no answer");
            break;
        }
        benchmark::DoNotOptimize(answer->body.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(QueryAnswers)
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
} // namespace f2fpay::sandbox_tests

int main(int argc, char** argv) {
    using namespace f2fpay::sandbox_tests;
    benchmark::Initialize(&argc, argv);
    // The sandbox as it runs by default, its trades kept in sandbox.sqlite.
    SandboxProcess sandbox({}, f2fpay::testing::TSandboxState::File);
    const std::string& base = sandbox.base_url();

    // A paid trade to ask about, and the query request signed once.
    auto client = MakeClient(sandbox);
    const std::string order = NewNumber("BENCH");
    PayNow(*client, order, "1.00");
    f2fpay::TPKey key = f2fpay::LoadKey(f2fpay::TKeyKind::Private, sandbox.app_private_key_file());
    TTarget prepared{
        std::stoi(base.substr(base.rfind(':') + 1)), sandbox.ca_file(),
        SignedBody(CommonParams(sandbox.app_id(), "alipay.trade.query", R"({"out_trade_no":")" + order + R"("})"),
                   key.get())};
    const TGatewayAnswer check = ReadAnswer(PostRaw(sandbox, "/gateway.do", prepared.body).body);
    if (Member(check.node, "trade_status") != "TRADE_SUCCESS") {
        std::fprintf(stderr, "the prepared query is not answered with the paid trade\n");
        return 1;
    }
    target = &prepared;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    target = nullptr;
    return 0;
}
