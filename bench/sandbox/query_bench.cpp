// The sandbox and a query against it, each beside the RSA work that it cannot do without,
// measured in the same run: one query's RSA work (the client's signature, the sandbox's
// signature, one verification) beside a query on a new connection and on a kept-alive one;
// the machine's signing limit (every core signing) beside the answers per second of one
// sandbox process to 1, 4 and 16 kept-alive clients. Starts its own sandbox on 127.0.0.1 and stops it.
// Run by hand (never by ctest): f2fpay_bench_sandbox [Google Benchmark flags]; without
// --benchmark_repetitions it runs 5 repetitions and reports their medians.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "GatewayTestKit.h"
#include "KeptAliveClient.h"
#include "RequestBuilder.h"
#include "Summary.h"
#include "ThreadRsa.h"

namespace f2fpay::bench {
namespace {

using namespace f2fpay::sandbox_tests;

constexpr int kManyClients = 16;

// What every benchmark reads; set up once before they run, never written while they do.
struct TSetup {
    const SandboxProcess* sandbox = nullptr;
    int port = 0;
    std::string order;        // a paid trade's out_trade_no
    std::string request;      // the query of order as one pre-signed HTTP request
    std::string sign_content; // what the client signs for that query
    std::string node;         // the node of the sandbox's answer, as it signs it
    TPKey app_key;
    TPKey gateway_key;
    TPKey gateway_public_key;
};
const TSetup* setup = nullptr;

// One query's RSA work: the client signs its request, the sandbox signs its answer, the
// client verifies that signature (one after the other, as one query does them).
void QueryRsaWork(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(RsaSign(setup->app_key.get(), TDigest::Sha256, setup->sign_content));
        const std::string signature = sandbox::ThreadRsaSign(setup->gateway_key.get(), TDigest::Sha256, setup->node);
        if (!RsaVerify(setup->gateway_public_key.get(), TDigest::Sha256, setup->node, signature)) {
            state.SkipWithError("the signature does not verify");
            break;
        }
    }
}

// The machine's signing limit: every thread signs answers as the sandbox does, on its own
// copy of the key.
void SigningLimit(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(sandbox::ThreadRsaSign(setup->gateway_key.get(), TDigest::Sha256, setup->node));
    }
    state.SetItemsProcessed(state.iterations());
}

// Answers of the sandbox to kept-alive clients (one per thread), each posting the same
// pre-signed query again and again.
void SandboxAnswers(benchmark::State& state) {
    TKeptAliveClient client(setup->port, setup->sandbox->ca_file());
    std::string body;
    for (auto _ : state) {
        if (client.Exchange(setup->request, body) != 200) {
            state.SkipWithError("no answer with HTTP status 200");
            break;
        }
        benchmark::DoNotOptimize(body.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// A client of the sandbox's demo application that keeps its connection between calls, or
// makes a new one for each.
std::unique_ptr<TAliPay> Client(bool keep_alive) {
    const SandboxProcess& sandbox = *setup->sandbox;
    TClientSettings settings;
    settings.gateway_url = sandbox.gateway_url();
    settings.ca_file = sandbox.ca_file();
    settings.keep_alive = keep_alive;
    return std::make_unique<TAliPay>(sandbox.app_id(), sandbox.app_private_key_file(),
                                     sandbox.gateway_public_key_file(), "utf-8", "RSA2", "1.0", settings);
}

// One query through TAliPay: sign, post, read and verify the answer.
void Query(benchmark::State& state, bool keep_alive) {
    const auto client = Client(keep_alive);
    for (auto _ : state) {
        if (!client->query(Now(), setup->order, "")) {
            state.SkipWithError("the query failed");
            break;
        }
    }
}
void QueryNewConnection(benchmark::State& state) {
    Query(state, false);
}
void QueryKeptAlive(benchmark::State& state) {
    Query(state, true);
}

void PrintSummary(const TSummaryReporter& medians) {
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("\nSummary (medians of this run, %u cores):\n", cores);
    const TMedian* rsa = medians.Find("QueryRsaWork");
    if (rsa != nullptr) {
        PrintLine("RSA work of one query (2 signatures, 1 verification)", Milliseconds(rsa->seconds));
    }
    for (const auto& [name, label] : {std::pair{"QueryNewConnection", "query, new connection"},
                                      {"QueryKeptAlive", "query, kept-alive connection"}}) {
        if (const TMedian* query = medians.Find(name)) {
            PrintLine(label, Milliseconds(query->seconds),
                      rsa != nullptr ? Times(query->seconds / rsa->seconds) + " its RSA work" : "");
        }
    }
    const TMedian* limit = medians.Find("SigningLimit/threads:" + std::to_string(cores));
    if (limit != nullptr) {
        PrintLine("signing limit (" + std::to_string(cores) + " threads signing)", PerSecond(limit->per_second));
    }
    for (int clients : {1, 4, kManyClients}) {
        const std::string name = clients == 1 ? "SandboxAnswers" : "SandboxAnswers/threads:" + std::to_string(clients);
        if (const TMedian* answers = medians.Find(name)) {
            PrintLine(
                "sandbox answers, " + std::to_string(clients) + " kept-alive clients", PerSecond(answers->per_second),
                limit != nullptr ? Percent(answers->per_second / limit->per_second) + " of the signing limit" : "");
        }
    }
}

// Without a repetition count of its own, a run repeats each benchmark 5 times and reports
// the aggregates.
std::vector<char*> WithDefaultRepetitions(int argc, char** argv) {
    static char repetitions[] = "--benchmark_repetitions=5";
    static char aggregates_only[] = "--benchmark_report_aggregates_only=true";
    std::vector<char*> args(argv, argv + argc);
    bool given = false;
    for (int i = 1; i < argc; ++i) {
        given = given || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    }
    if (!given) {
        args.push_back(repetitions);
        args.push_back(aggregates_only);
    }
    args.push_back(nullptr);
    return args;
}

int Main(int argc, char** argv) {
    std::vector<char*> args = WithDefaultRepetitions(argc, argv);
    int arg_count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&arg_count, args.data());

    // The sandbox as it runs by default, its trades kept in sandbox.sqlite.
    SandboxProcess sandbox({}, f2fpay::testing::TSandboxState::File);
    TSetup prepared;
    prepared.sandbox = &sandbox;
    const std::string& base = sandbox.base_url();
    prepared.port = std::stoi(base.substr(base.rfind(':') + 1));
    prepared.order = NewNumber("BENCH");
    PayNow(*MakeClient(sandbox), prepared.order, "1.00");
    prepared.app_key = LoadKey(TKeyKind::Private, sandbox.app_private_key_file());
    prepared.gateway_key = LoadKey(TKeyKind::Private, sandbox.dir() + "/gateway_private.pem");
    prepared.gateway_public_key = LoadKey(TKeyKind::Public, sandbox.gateway_public_key_file());
    const TFormFields params =
        CommonParams(sandbox.app_id(), "alipay.trade.query", R"({"out_trade_no":")" + prepared.order + R"("})");
    prepared.sign_content = BuildSignContent(params);
    const std::string body = SignedBody(params, prepared.app_key.get());
    prepared.request = PostRequest(prepared.port, "/gateway.do", body);
    const TGatewayAnswer check = ReadAnswer(PostRaw(sandbox, "/gateway.do", body).body);
    if (Member(check.node, "trade_status") != "TRADE_SUCCESS") {
        std::fprintf(stderr, "the prepared query is not answered with the paid trade\n");
        return 1;
    }
    prepared.node = check.raw_node;
    setup = &prepared;

    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    benchmark::RegisterBenchmark("QueryRsaWork", QueryRsaWork)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("QueryNewConnection", QueryNewConnection)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("QueryKeptAlive", QueryKeptAlive)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("SigningLimit", SigningLimit)->Threads(cores)->UseRealTime()->MinTime(1.0);
    benchmark::RegisterBenchmark("SandboxAnswers", SandboxAnswers)
        ->Threads(1)
        ->Threads(4)
        ->Threads(kManyClients)
        ->UseRealTime()
        ->MinTime(2.0);

    TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    benchmark::Shutdown();
    setup = nullptr;
    return 0;
}

} // namespace
} // namespace f2fpay::bench

int main(int argc, char** argv) {
    return f2fpay::bench::Main(argc, argv);
}
