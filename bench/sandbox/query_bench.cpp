// The sandbox and a query against it, each beside the RSA work that it cannot do without,
// measured in the same run: one query's RSA work (the client's signature, the sandbox's
// signature, one verification) beside a query on a new connection and on a kept-alive one;
// the machine's signing limit (every core signing) beside the answers per second of one
// sandbox process to 1, 4 and 16 kept-alive clients. Starts its own sandbox on 127.0.0.1 and stops it.
// Run by hand (never by ctest): f2fpay_bench_sandbox [Google Benchmark flags]; without
// --benchmark_repetitions it runs 5 repetitions of each, interleaved, and reports their medians.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "GatewayTestKit.h"
#include "KeptAliveClient.h"
#include "RequestBuilder.h"
#include "Spawn.h"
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
    std::vector<std::string> cli_env;       // f2fpay's whole environment: this sandbox, a journal of its own
    std::map<int, std::string> batch_files; // JSON Lines of queries of order, by their count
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

// Queries per second of kept-alive TAliPay clients, one per thread: what a batch's workers do,
// without the process, its input and output.
void ClientQueries(benchmark::State& state) {
    Query(state, true);
    state.SetItemsProcessed(state.iterations());
}

// One query by one f2fpay process, as a shell script makes them.
void OneProcessPerQuery(benchmark::State& state) {
    for (auto _ : state) {
        if (RunQuietly(F2FPAY_CLI_BINARY, {"query", "--out_trade_no", setup->order}, setup->cli_env,
                       std::chrono::seconds(60)) != 0) {
            state.SkipWithError("f2fpay query failed");
            break;
        }
    }
}

// How many queries a batch gets: a few seconds' work, the same with and without the journal.
int BatchLines(int jobs) {
    return jobs == 1 ? 2000 : 10000;
}

// f2fpay batch --jobs N of many queries, one process for all of them, with its journal or
// with --no-journal.
void Batch(benchmark::State& state) {
    const int jobs = static_cast<int>(state.range(0));
    const bool journal = state.range(1) != 0;
    const int lines = BatchLines(jobs);
    std::vector<std::string> args = {"batch", "--jobs", std::to_string(jobs), setup->batch_files.at(lines)};
    if (!journal) {
        args.insert(args.begin() + 1, "--no-journal");
    }
    for (auto _ : state) {
        if (RunQuietly(F2FPAY_CLI_BINARY, args, setup->cli_env, std::chrono::seconds(300)) != 0) {
            state.SkipWithError("f2fpay batch failed or a line did not succeed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

void PrintSummary(const TSummaryReporter& medians) {
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("\nSummary (medians of this run, %u cores):\n", cores);
    const TMedian* rsa = medians.Find("QueryRsaWork");
    // The limit is what the machine signs at most, with one thread per core or with more.
    const TMedian* limit = nullptr;
    for (const int threads : {static_cast<int>(cores), 2 * kManyClients}) {
        const TMedian* signing = medians.Find("SigningLimit/threads:" + std::to_string(threads));
        if (signing != nullptr && (limit == nullptr || signing->per_second > limit->per_second)) {
            limit = signing;
        }
    }
    // Each query costs two signatures on this machine: the client's and the sandbox's.
    auto of_two_sided_limit = [limit](double queries_per_second) {
        return limit != nullptr
                   ? Percent(queries_per_second / (limit->per_second / 2)) + " of the two-sided signing limit"
                   : std::string();
    };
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
    for (int threads : {1, 4, kManyClients}) {
        const std::string name = threads == 1 ? "ClientQueries" : "ClientQueries/threads:" + std::to_string(threads);
        if (const TMedian* queries = medians.Find(name)) {
            PrintLine("queries, " + std::to_string(threads) + " kept-alive TAliPay clients",
                      PerSecond(queries->per_second), of_two_sided_limit(queries->per_second));
        }
    }
    const TMedian* one_process = medians.Find("OneProcessPerQuery");
    if (one_process != nullptr) {
        PrintLine("query, one f2fpay process each", Milliseconds(one_process->seconds));
    }
    for (const int journal : {0, 1}) {
        for (const int jobs : {1, 4, kManyClients}) {
            const std::string args = "jobs:" + std::to_string(jobs) + "/journal:" + std::to_string(journal);
            const TMedian* batch = medians.Find("Batch/" + args);
            if (batch == nullptr || batch->per_second == 0) {
                continue;
            }
            std::string comparison = of_two_sided_limit(batch->per_second);
            if (jobs == 1 && one_process != nullptr) {
                comparison = Times(one_process->seconds * batch->per_second) + " faster per query than a process each";
            }
            PrintLine(std::string("f2fpay batch --jobs ") + std::to_string(jobs) + (journal ? "" : " --no-journal"),
                      PerSecond(batch->per_second), comparison);
        }
    }
    if (limit != nullptr) {
        PrintLine("signing limit (all cores signing, " + std::to_string(limit->threads) + " threads)",
                  PerSecond(limit->per_second));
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

// Without a repetition count of its own, a run repeats each benchmark 5 times, in random
// order among the others' repetitions (so that a busy spell of the machine does not fall on
// one benchmark only), and reports the aggregates.
std::vector<char*> WithDefaultRepetitions(int argc, char** argv) {
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates_only[] = "--benchmark_report_aggregates_only=true";
    std::vector<char*> args(argv, argv + argc);
    bool given = false;
    for (int i = 1; i < argc; ++i) {
        given = given || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    }
    if (!given) {
        args.insert(args.end(), {repetitions, interleaving, aggregates_only});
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
    prepared.cli_env = sandbox.CliEnvironment();
    const std::string home = sandbox.dir() + "/bench-home";
    std::filesystem::create_directories(home);
    for (const std::string& entry : {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_DATA_HOME=" + home,
                                     "F2FPAY_JOURNAL=" + home + "/journal.sqlite"}) {
        prepared.cli_env.push_back(entry);
    }
    for (const int lines : {BatchLines(1), BatchLines(kManyClients)}) {
        const std::string file = home + "/queries-" + std::to_string(lines) + ".jsonl";
        std::ofstream out(file);
        for (int i = 0; i < lines; ++i) {
            out << R"({"op":"query","out_trade_no":")" << prepared.order << "\"}\n";
        }
        prepared.batch_files[lines] = file;
    }
    setup = &prepared;

    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    benchmark::RegisterBenchmark("QueryRsaWork", QueryRsaWork)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("QueryNewConnection", QueryNewConnection)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("QueryKeptAlive", QueryKeptAlive)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("ClientQueries", ClientQueries)
        ->Threads(1)
        ->Threads(4)
        ->Threads(kManyClients)
        ->UseRealTime()
        ->MinTime(1.0);
    benchmark::RegisterBenchmark("OneProcessPerQuery", OneProcessPerQuery)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Batch", Batch)
        ->ArgNames({"jobs", "journal"})
        ->ArgsProduct({{1, 4, kManyClients}, {0, 1}})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // With as many signing threads as the sandbox and its clients have: on a machine that is
    // busy with other work, more threads get a larger share of it.
    benchmark::RegisterBenchmark("SigningLimit", SigningLimit)
        ->Threads(cores)
        ->Threads(2 * kManyClients)
        ->UseRealTime()
        ->MinTime(1.0);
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
